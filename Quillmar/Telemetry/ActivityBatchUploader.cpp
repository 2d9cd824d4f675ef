/*
 * Turns a batch of events into one POST and its reply into a verdict. A submission returns a
 * handle at once and continues on the queue, where cancellation, credentials and consent are
 * checked before the body and URL are built and the request starts. Each check that fails after
 * the first cancellation test ends the submission through the completion with its own error case.
 * The reply is judged by a static function that needs only the response and the URL asked.
 */
#include "Quillmar/Telemetry/ActivityBatchUploader.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "shared/Update/UrlComponents.h"

namespace quillmar::settings {
namespace {

std::string lowercase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a byte above 127 would be in a signed char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Scheme, host and effective port, in lower case; absent for what is no URL with a host.
struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;

    static std::optional<Origin> of(const std::string& url) {
        auto parts = shared::UrlComponents::parse(url);
        if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
        Origin origin{lowercase(parts->scheme), lowercase(*parts->host), std::nullopt};
        // The default port is filled in so that an address without a port equals the same one with
        // 443 written out under https, or 80 under http. Under another scheme the port stays
        // absent.
        if (parts->port && !parts->port->empty()) {
            origin.port = *parts->port;
        } else if (origin.scheme == "https") {
            origin.port = "443";
        } else if (origin.scheme == "http") {
            origin.port = "80";
        }
        return origin;
    }

    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ActivityBatchUploader::ActivityBatchUploader(Environment environment) : env_(std::move(environment)) {}

std::shared_ptr<QuillmarActivityRequestCancellation> ActivityBatchUploader::submitActivityBatch(
    std::vector<nlohmann::json> events, Completion completion) {
    auto handle = std::make_shared<QuillmarActivityRequestCancellation>();
    // The queued work shares the handle with the caller, so a cancellation made before it runs is
    // seen there. The lambda is mutable because it moves the events out.
    env_.queue.async(
        [weak = anchor_.weak(), handle, events = std::move(events), completion = std::move(completion)]() mutable {
            base::WeakAnchor<ActivityBatchUploader>::with(
                weak, [&](ActivityBatchUploader& self) { self.submit(handle, std::move(events), completion); });
        });
    return handle;
}

void ActivityBatchUploader::submit(const std::shared_ptr<QuillmarActivityRequestCancellation>& handle,
                                   std::vector<nlohmann::json> events, const Completion& completion) {
    // The runtime has forgotten a batch it cancelled; nobody waits for its answer.
    if (handle->isCancelled()) return;
    const auto credentials = env_.session.credentials();
    if (!credentials) return completion(ActivityUploadError::of(ActivityUploadError::Case::sessionUnavailable));
    // An unset consent function counts as refusal.
    const bool consent = env_.collectionEnabled && env_.collectionEnabled();
    // The handle is tested again because it may have been cancelled while the credentials were
    // fetched. Unlike the first test, this one answers through the completion.
    if (!consent || handle->isCancelled())
        return completion(ActivityUploadError::of(ActivityUploadError::Case::activityCollectionDisabled));

    // Only the first 32 events are kept: of 40, the last 8 are left out of the request.
    if (events.size() > kMaximumEvents) events.resize(kMaximumEvents);
    std::string body;
    try {
        // dump() throws when a string is not valid UTF-8, so the serialising belongs inside the
        // try as well as the building.
        body = nlohmann::json{{"schema_version", kSchemaVersion},
                              {"activity_collection_consent", consent},
                              {"events", std::move(events)}}
                   .dump();
    } catch (const nlohmann::json::exception&) {
        return completion(ActivityUploadError::of(ActivityUploadError::Case::requestEncodingFailed));
    }
    const std::string url = batchURL(credentials->baseURL);
    if (url.empty()) return completion(ActivityUploadError::of(ActivityUploadError::Case::invalidBaseURL));

    shared::HttpsPostRequest request{
        .url = url,
        .headers = {{"Content-Type", "application/json"}},
        .body = std::move(body),
        .timeout = kTimeout,
        .connection = env_.connection,
    };
    if (!credentials->token.empty()) request.headers.emplace_back("Authorization", "Bearer " + credentials->token);
    auto task = env_.http.makePost(std::move(request));
    // Attached before the start, so the handle already holds the task when the request begins.
    handle->attach(task);
    // The callback holds copies of the completion and the URL and no reference to the uploader, so
    // a reply can be judged without it.
    task->start(
        [completion, url](std::optional<shared::HttpsPostResponse> response) { completion(judge(response, url)); });
}

std::string ActivityBatchUploader::batchURL(const std::string& baseURL) {
    auto base = shared::UrlComponents::parse(baseURL);
    // The token may only ever travel encrypted, and only to the host named.
    if (!base || lowercase(base->scheme) != "https" || !base->host || base->host->empty() || base->user ||
        base->password)
        return {};
    // The scheme is written afresh, so a base spelled "HTTPS" gives "https"; a base with port 8443
    // and path "/v1" keeps ":8443" and loses "/v1".
    std::string url = "https://" + *base->host;
    if (base->port && !base->port->empty()) url += ":" + *base->port;
    // An absolute path replaces the base's path, query and fragment.
    return url + kPath;
}

std::optional<ActivityUploadError> ActivityBatchUploader::judge(
    const std::optional<shared::HttpsPostResponse>& response, const std::string& requestURL) {
    using Case = ActivityUploadError::Case;
    if (!response) return ActivityUploadError::of(Case::transportFailure);
    const auto asked = Origin::of(requestURL);
    const auto answered = Origin::of(response->url);
    // The origin is compared before the status is looked at, so an error status from another host
    // is not reported as the service's own.
    if (!asked || !answered || *asked != *answered) return ActivityUploadError::of(Case::invalidResponse);
    // Redirects are never followed, so one is no answer from the service.
    if (response->status >= 300 && response->status < 400) return ActivityUploadError::of(Case::invalidResponse);

    nlohmann::json object;
    if (!response->body.empty()) {
        // With exceptions turned off, malformed text gives a discarded value. The object then
        // stays null, as it does for an empty body, and the is_object() tests below cover both.
        auto parsed = nlohmann::json::parse(response->body, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) object = std::move(parsed);
    }
    if (response->status < 200 || response->status > 299) {
        if (!object.is_object())
            return ActivityUploadError::serverResponse(response->status, std::nullopt, std::nullopt);
        return ActivityUploadError::serverResponse(response->status, stringMember(object, "code"),
                                                   stringMember(object, "message"));
    }
    // A success status alone is not enough: a 204 with an empty body ends here as invalidResponse.
    if (!object.is_object()) return ActivityUploadError::of(Case::invalidResponse);
    return std::nullopt;
}

}  // namespace quillmar::settings
