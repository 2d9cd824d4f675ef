#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

namespace quillmar::service {

// Whether and how alerts would go to the user's webhook. The URL itself lives in the secret
// store; `webhookURL` only ever holds a plain-text URL read from an old file, and is never written.
struct CloudAlertSettings {
    static constexpr const char* currentSchemaVersion = "cloud_alert_settings.v2";
    static constexpr const char* webhookService = "QM_CLOUD_ALERT_WEBHOOK_URL";
    static constexpr std::int64_t defaultIntervalSeconds = 300;

    std::string schemaVersion = currentSchemaVersion;
    bool enabled = false;
    std::string userId;
    std::optional<std::string> webhookURL;
    std::optional<std::string> webhookKeychainService = std::string(webhookService);
    std::int64_t intervalSeconds = defaultIntervalSeconds;
    std::string updatedAt;  // ISO 8601, UTC, whole seconds

    // Alerts off, no user, no webhook, a 300-second interval.
    static CloudAlertSettings disabled(platform::Clock::WallTime now);

    // The file's members, in the order they are read.
    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("schemaVersion", self.schemaVersion);
        visit("enabled", self.enabled);
        visit("userId", self.userId);
        visit("webhookURL", self.webhookURL);
        visit("webhookKeychainService", self.webhookKeychainService);
        visit("intervalSeconds", self.intervalSeconds);
        visit("updatedAt", self.updatedAt);
    }

    // The file form: camelCase keys, absent optionals omitted.
    nlohmann::json toFileObject() const;
    // Nothing when a required key is missing or of the wrong type.
    static std::optional<CloudAlertSettings> fromFileObject(const nlohmann::json& object);
};

}  // namespace quillmar::service
