#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/service/CloudAlertSettings.h"
#include "daemon/service/CloudAlertSettingsError.h"
#include "daemon/service/SecretStoring.h"
#include "platform/core/Clock.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::service {

// The webhook alert settings: a root-only JSON file for the switches, the secret store for the
// URL. The URL is never written to the file, never logged, and leaves the store only through
// `response(true)`; the socket always asks for the redacted form. Nothing is sent to the
// webhook: the reply says so. Save, clear and the file read of `response` run synchronously on
// the store's serial queue, so two saves never interleave.
class CloudAlertSettingsStore {
public:
    static constexpr std::int64_t minimumIntervalSeconds = 60;
    static constexpr std::int64_t maximumIntervalSeconds = 86400;
    static constexpr std::size_t maxUserIdCharacters = 128;
    static constexpr std::size_t maxWebhookURLCharacters = 2048;
    static constexpr const char* queueLabel = "com.quillmar.cloud-alert-settings";
    static constexpr const char* defaultPath = "/Library/Application Support/Quillmar/cloud_alert_settings.json";
    // Names another file for the daemon's settings when set and not empty.
    static constexpr const char* pathEnvironmentVariable = "QUILLMAR_CLOUD_ALERT_SETTINGS_PATH";
    static constexpr const char* sharedKeychainAccount = "pellwick";

    // The settings in `fileURL`, the webhook URL in `secretStore` under `keychainAccount`.
    CloudAlertSettingsStore(std::filesystem::path fileURL, SecretStoring& secretStore, std::string keychainAccount,
                            const platform::Clock& clock = platform::SystemClock::shared());

    // Validates, keeps the URL in the secret store (an empty URL removes it) and writes the file.
    std::optional<CloudAlertSettings> save(bool enabled, const std::string& userId, const std::string& webhookURL,
                                           std::int64_t intervalSeconds, CloudAlertSettingsError* error = nullptr);
    // Removes the stored URL and writes the disabled record.
    bool clear(CloudAlertSettingsError* error = nullptr);
    // The settings reply; "webhook_url" is added only with includeSensitive. Never fails: a
    // broken file reads as the disabled record, a missing secret as no webhook.
    nlohmann::json response(bool includeSensitive);

    // HTTPS, with a host, at most 2048 characters.
    static bool isValidWebhookURL(const std::string& text);
    // Scheme, host, "/.../" and the last 6 characters of the path; empty when it has no host.
    static std::string redactedWebhookURL(const std::string& text);

    const std::filesystem::path& fileURL() const { return fileURL_; }

private:
    CloudAlertSettings load();
    // Moves a plain-text URL of an old file into the secret store and drops it from the record.
    // True when a URL moved; `migrationFailed` when a valid URL could not be stored.
    bool migrateLegacyWebhookIfNeeded(CloudAlertSettings& settings, bool& migrationFailed);
    static CloudAlertSettings sanitized(CloudAlertSettings settings);
    static std::optional<CloudAlertSettingsError> validate(const std::string& userId, const std::string& webhookURL,
                                                           std::int64_t intervalSeconds, bool enabled);
    std::string loadWebhookURL(const CloudAlertSettings& settings);
    bool persist(const CloudAlertSettings& settings, CloudAlertSettingsError* error);

    const std::filesystem::path fileURL_;
    SecretStoring& secretStore_;
    const std::string keychainAccount_;
    const platform::Clock& clock_;
    platform::SerialQueue queue_;
};

}  // namespace quillmar::service
