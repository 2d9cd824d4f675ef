/*
 * Runs one POST on a detached thread and hands the outcome to a completion. `start` decides under
 * the mutex whether the call may run; the thread then performs the exchange, during which libcurl
 * calls back through HttpsTransferStreams to collect the body and poll for a cancel. `body_` and
 * `tooLarge_` need no lock because only that one thread touches them, which relies on `start`
 * accepting at most one run per object.
 */
#include "shared/Update/HttpsPostTransfer.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/core/BlockingCall.h"
#include "shared/Update/HttpsCurlOptions.h"

namespace quillmar::shared {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::shared_ptr<HttpsPostTransfer> HttpsPostTransfer::make(HttpsPostRequest request) {
    HttpsCurlOptions::initializeOnce();
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr because `start` calls shared_from_this.
    return std::shared_ptr<HttpsPostTransfer>(new HttpsPostTransfer(std::move(request)));
}

HttpsPostTransfer::HttpsPostTransfer(HttpsPostRequest request) : request_(std::move(request)) {}

void HttpsPostTransfer::start(Completion completion) {
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        // Test and mark share one lock, so two racing starts cannot both be accepted. The refused
        // one gets its empty completion on the caller's own thread.
        accepted = !started_ && !cancelRequested_;
        started_ = true;
    }
    if (!accepted) {
        if (completion) completion(std::nullopt);
        return;
    }
    try {
        std::thread([self = shared_from_this(), completion = std::move(completion)] {
            ::pthread_setname_np(::pthread_self(), "https-post");
            auto outcome = self->exchange();
            // A cancel that arrives after the reply was complete still discards it; one that comes
            // after this check is too late.
            if (self->cancelRequested_) outcome.reset();
            if (completion) completion(std::move(outcome));
        }).detach();
    } catch (const std::system_error&) {
        if (completion) completion(std::nullopt);
    }
}

void HttpsPostTransfer::cancel() {
    cancelRequested_ = true;
}

std::optional<HttpsPostResponse> HttpsPostTransfer::exchange() {
    const std::string url = HttpsCurlOptions::normalizedHTTPSURL(request_.url);
    if (url.empty()) return std::nullopt;
    CurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::nullopt;
    // The handle only points to this list and to the headers below, so both must live until the
    // transfer has ended.
    HttpsCurlOptions::ConnectToList connectTo(nullptr, &curl_slist_free_all);
    CURL* curl = handle.get();
    bool configured = HttpsCurlOptions::apply(curl, request_.connection, connectTo);

    CurlList headers(nullptr, &curl_slist_free_all);
    const auto addHeader = [&headers](const std::string& line) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (!appended) return false;
        headers.release();
        headers.reset(appended);
        return true;
    };
    // libcurl would otherwise ask for "100 Continue" before a larger body.
    configured &= addHeader("Expect:");
    for (const auto& [name, value] : request_.headers) configured &= addHeader(name + ": " + value);

    // libcurl copies the URL but not the POST body; the body stays in place because `request_` is
    // const and the thread holds the object. Its size is passed separately, so zero bytes in it
    // are sent too. A total time-out of zero would mean no limit, hence the minimum of one second.
    const auto set = [&](CURLoption option, auto value) {
        configured &= curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, request_.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_TIMEOUT, static_cast<long>(std::max<std::int64_t>(1, request_.timeout.count())));
    configured &= HttpsTransferStreams<HttpsPostTransfer>::apply(curl, this);
    if (!configured) return std::nullopt;

    platform::BlockingCall blocking{"HTTPS request"};
    // An HTTP error status is not a failure here: a 404 comes back as a response with its body.
    if (curl_easy_perform(curl) != CURLE_OK || tooLarge_) return std::nullopt;
    long status = 0;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (status <= 0) return std::nullopt;
    return HttpsPostResponse{
        .status = static_cast<int>(status),
        .url = effective ? std::string(effective) : std::string(),
        .body = std::move(body_),
    };
}

bool HttpsPostTransfer::acceptBody(const char* bytes, std::size_t count) {
    if (cancelRequested_) return false;
    // The limit is inclusive and tested before appending: with a limit of 1000 and 900 bytes held,
    // a piece of 100 is kept and one of 101 is refused whole. Returning false makes onBody report
    // 0 bytes taken, which libcurl treats as a write error.
    if (body_.size() + count > request_.maximumResponseBytes) {
        tooLarge_ = true;
        return false;
    }
    body_.append(bytes, count);
    return true;
}

}  // namespace quillmar::shared
