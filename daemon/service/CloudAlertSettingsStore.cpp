/*
 * Keeps the webhook alert settings split between a JSON file and a secret store. save() checks
 * trimmed input before it enters the queue, then changes the secret first and writes the file
 * second; clear() keeps the same order. response() loads the file on the queue, which can also
 * move a plain-text URL into the secret store and rewrite the file, and then looks up the secret
 * to report it. load(), migrateLegacyWebhookIfNeeded() and persist() do no queueing of their own
 * and rely on the caller being on the queue already.
 */
#include "daemon/service/CloudAlertSettingsStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "daemon/service/KeychainSecretStoreError.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/InternetDate.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::service {

namespace {

using shared::UnicodeText;

constexpr const char* kWebhookService = CloudAlertSettings::webhookService;

// Returns false so that a bool method can record its error and leave in one statement. A null
// pointer drops the error.
bool fail(CloudAlertSettingsError* error, CloudAlertSettingsError value) {
    if (error) *error = std::move(value);
    return false;
}

struct ParsedURL {
    std::string scheme;  // lower-case
    std::string host;
    std::string path;  // as written, empty when the URL has none
};

// A part that is absent or cannot be read comes back as empty text. libcurl allocates the value,
// so it is copied and then released with curl_free.
std::string urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// A URL with a scheme and an authority, read by libcurl's parser (no network involved).
std::optional<ParsedURL> parseURL(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return std::nullopt;
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot transfer parse too, which leaves
    // the https test to isValidWebhookURL(). CURLU_PATH_AS_IS keeps dot segments in the path from
    // being collapsed.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    ParsedURL parsed;
    parsed.scheme = urlPart(url.get(), CURLUPART_SCHEME);
    std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // libcurl reads past an empty authority ("https:///hook" gets the host "hook") and reports
    // "/" for a URL without a path, so both are taken from the text as written.
    auto authority = text.find("://");
    if (authority == std::string::npos) return parsed;
    auto pathStart = text.find_first_of("/?#", authority + 3);
    // A delimiter right after "://" means an empty authority. The host then stays empty, which
    // makes isValidWebhookURL() refuse the URL and redactedWebhookURL() return nothing.
    if (pathStart == authority + 3) return parsed;
    parsed.host = urlPart(url.get(), CURLUPART_HOST);
    if (pathStart != std::string::npos && text[pathStart] == '/') {
        auto pathEnd = text.find_first_of("?#", pathStart);
        parsed.path = text.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
    }
    return parsed;
}

// Works in characters, not bytes, so the cut does not split a multi-byte character. With ten
// characters and a count of 6, the byte length of the first four is skipped; text no longer than
// the count comes back whole.
std::string lastCharacters(const std::string& text, std::size_t count) {
    const std::size_t characters = UnicodeText::characterCount(text);
    if (characters <= count) return text;
    return text.substr(UnicodeText::prefix(text, characters - count).size());
}

// Only ASCII passes, which is why validate() can use the byte length of an id as its character
// count.
bool isUserIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == ':' || c == '+' || c == '-';
}

}  // namespace

// The secret store and the clock are held by reference, so both must outlive this object.
CloudAlertSettingsStore::CloudAlertSettingsStore(std::filesystem::path fileURL, SecretStoring& secretStore,
                                                 std::string keychainAccount, const platform::Clock& clock)
    : fileURL_(std::move(fileURL)),
      secretStore_(secretStore),
      keychainAccount_(std::move(keychainAccount)),
      clock_(clock),
      queue_(queueLabel) {}

bool CloudAlertSettingsStore::isValidWebhookURL(const std::string& text) {
    if (UnicodeText::characterCount(text) > maxWebhookURLCharacters) return false;
    auto parsed = parseURL(text);
    return parsed && parsed->scheme == "https" && !parsed->host.empty();
}

std::string CloudAlertSettingsStore::redactedWebhookURL(const std::string& text) {
    auto parsed = parseURL(text);
    if (!parsed || parsed->host.empty()) return {};
    // The tail of the path is enough to tell two webhooks apart; the rest is the secret.
    return (parsed->scheme.empty() ? std::string("https") : parsed->scheme) + "://" + parsed->host + "/.../" +
           lastCharacters(parsed->path, 6);
}

std::optional<CloudAlertSettingsError> CloudAlertSettingsStore::validate(const std::string& userId,
                                                                         const std::string& webhookURL,
                                                                         std::int64_t intervalSeconds, bool enabled) {
    // Both limits are allowed: 60 and 86400 pass, 59 and 86401 do not. The interval is checked
    // even when alerts are being turned off.
    if (intervalSeconds < minimumIntervalSeconds || intervalSeconds > maximumIntervalSeconds)
        return CloudAlertSettingsError::invalidInterval();
    if (userId.size() > maxUserIdCharacters || !std::all_of(userId.begin(), userId.end(), isUserIdCharacter))
        return CloudAlertSettingsError::invalidUserId();
    if (enabled && userId.empty()) return CloudAlertSettingsError::invalidUserId();
    // Turning alerts off may leave the URL out, but a URL that is given is still checked, because
    // save() stores it whatever the switch says. An enabled save with an empty URL goes on to fail
    // the next test.
    if (!enabled && webhookURL.empty()) return std::nullopt;
    if (!isValidWebhookURL(webhookURL)) return CloudAlertSettingsError::invalidWebhookURL();
    return std::nullopt;
}

std::optional<CloudAlertSettings> CloudAlertSettingsStore::save(bool enabled, const std::string& userId,
                                                                const std::string& webhookURL,
                                                                std::int64_t intervalSeconds,
                                                                CloudAlertSettingsError* error) {
    // Trimming comes before validation so that the text checked is exactly the text stored.
    const std::string trimmedUserId = UnicodeText::trimmingWhitespaceAndNewlines(userId);
    const std::string trimmedURL = UnicodeText::trimmingWhitespaceAndNewlines(webhookURL);
    if (auto invalid = validate(trimmedUserId, trimmedURL, intervalSeconds, enabled)) {
        fail(error, *invalid);
        return std::nullopt;
    }
    // The secret and the file change in one block, so another save or clear cannot land between
    // them. The secret goes first: if the store refuses it, the file stays as it was.
    return queue_.sync([&]() -> std::optional<CloudAlertSettings> {
        KeychainSecretStoreError secretError;
        const bool stored = trimmedURL.empty()
                                ? secretStore_.remove(kWebhookService, keychainAccount_, &secretError)
                                : secretStore_.save(kWebhookService, keychainAccount_, trimmedURL, &secretError);
        if (!stored) {
            fail(error, CloudAlertSettingsError::secretStoreFailed(secretError));
            return std::nullopt;
        }
        // webhookURL is left unset in this record, which keeps the URL out of the file written
        // below.
        CloudAlertSettings settings;
        settings.enabled = enabled;
        settings.userId = trimmedUserId;
        settings.intervalSeconds = intervalSeconds;
        settings.updatedAt = platform::InternetDate::format(clock_.now());
        if (!persist(settings, error)) return std::nullopt;
        return settings;
    });
}

bool CloudAlertSettingsStore::clear(CloudAlertSettingsError* error) {
    return queue_.sync([&] {
        KeychainSecretStoreError secretError;
        if (!secretStore_.remove(kWebhookService, keychainAccount_, &secretError))
            return fail(error, CloudAlertSettingsError::secretStoreFailed(secretError));
        return persist(CloudAlertSettings::disabled(clock_.now()), error);
    });
}

nlohmann::json CloudAlertSettingsStore::response(bool includeSensitive) {
    CloudAlertSettings settings = queue_.sync([&] { return load(); });
    // Looked up after load(), so a URL that was moved into the secret store just now is already
    // found.
    const std::string url = loadWebhookURL(settings);
    nlohmann::json reply = {
        {"schema_version", settings.schemaVersion},
        {"enabled", settings.enabled},
        {"user_id", settings.userId},
        {"interval_seconds", settings.intervalSeconds},
        {"minimum_interval_seconds", minimumIntervalSeconds},
        {"maximum_interval_seconds", maximumIntervalSeconds},
        {"updated_at", settings.updatedAt},
        {"cloud_transport", "not_implemented"},
        {"webhook_delivery", "not_implemented"},
        {"webhook_keychain_service", kWebhookService},
        {"webhook_url_redacted", url.empty() ? std::string() : redactedWebhookURL(url)},
        {"webhook_configured", !url.empty()},
    };
    if (includeSensitive) reply["webhook_url"] = url;
    return reply;
}

// A file that cannot be read, parsed or decoded gives the disabled record with the current time,
// and the file itself is left untouched.
CloudAlertSettings CloudAlertSettingsStore::load() {
    auto read = platform::readFileLimited(fileURL_, 1024 * 1024);
    if (!read.ok()) return CloudAlertSettings::disabled(clock_.now());
    // With exceptions turned off, malformed JSON yields a discarded value instead of throwing.
    auto document = nlohmann::json::parse(*read.data, nullptr, false);
    auto decoded = CloudAlertSettings::fromFileObject(document);
    if (!decoded) return CloudAlertSettings::disabled(clock_.now());

    // Taken before sanitized() overwrites the version; otherwise an older schema would go
    // unnoticed and the file would not be rewritten.
    const std::string schemaAsRead = decoded->schemaVersion;
    bool migrationFailed = false;
    const bool migrated = migrateLegacyWebhookIfNeeded(*decoded, migrationFailed);
    CloudAlertSettings settings = sanitized(std::move(*decoded));
    // A URL that could not be moved into the secret store stays in the file until a later
    // load succeeds: rewriting the file now would lose it.
    if (!migrationFailed && (migrated || schemaAsRead != CloudAlertSettings::currentSchemaVersion))
        persist(settings, nullptr);
    return settings;
}

bool CloudAlertSettingsStore::migrateLegacyWebhookIfNeeded(CloudAlertSettings& settings, bool& migrationFailed) {
    bool migrated = false;
    if (settings.webhookURL) {
        const std::string legacy = UnicodeText::trimmingWhitespaceAndNewlines(*settings.webhookURL);
        // A blank or invalid URL is dropped without setting migrationFailed, so it does not hold
        // back a rewrite of the file.
        if (!legacy.empty() && isValidWebhookURL(legacy)) {
            migrated = secretStore_.save(kWebhookService, keychainAccount_, legacy);
            migrationFailed = !migrated;
        }
    }
    // Cleared after a failed move as well: the returned record carries no plain-text URL, while
    // migrationFailed makes load() keep the file that still holds it.
    settings.webhookURL.reset();
    settings.webhookKeychainService = kWebhookService;
    return migrated;
}

CloudAlertSettings CloudAlertSettingsStore::sanitized(CloudAlertSettings settings) {
    settings.schemaVersion = CloudAlertSettings::currentSchemaVersion;
    settings.webhookURL.reset();
    settings.webhookKeychainService = kWebhookService;
    // An interval outside the limits moves to the nearest one, so 10 becomes 60 and 100000 becomes
    // 86400. This change alone does not make load() rewrite the file.
    settings.intervalSeconds = std::clamp(settings.intervalSeconds, minimumIntervalSeconds, maximumIntervalSeconds);
    return settings;
}

std::string CloudAlertSettingsStore::loadWebhookURL(const CloudAlertSettings& settings) {
    // Every path through load() sets the service name, so the fallback matters only for a record
    // built elsewhere. A secret that cannot be read counts as no webhook.
    const std::string service = settings.webhookKeychainService.value_or(kWebhookService);
    return secretStore_.read(service, keychainAccount_).value_or(std::string());
}

bool CloudAlertSettingsStore::persist(const CloudAlertSettings& settings, CloudAlertSettingsError* error) {
    std::string text;
    try {
        // Strict handling makes dump() throw on text that is not valid UTF-8, so bad text is
        // reported as a persistence failure instead of being altered or dropped.
        text = settings.toFileObject().dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& encoding) {
        return fail(error, CloudAlertSettingsError::persistenceFailed(encoding.what()));
    }
    if (auto written = platform::writeFileAtomically(fileURL_, text, platform::FileWriteOptions::ownerOnly()); !written)
        return fail(error, CloudAlertSettingsError::persistenceFailed(written.error));
    return true;
}

}  // namespace quillmar::service
