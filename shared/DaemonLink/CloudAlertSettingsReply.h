#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::shared {

// The cloud alert settings as the daemon keeps them, from an accepted reply of
// "get_cloud_alert_settings" or "set_cloud_alert_settings". Only the redacted webhook address
// is read: the full one is the daemon's secret.
struct CloudAlertSettings {
    static constexpr std::int64_t kDefaultIntervalSeconds = 300;

    bool enabled = false;
    std::string userID;
    std::int64_t intervalSeconds = kDefaultIntervalSeconds;
    bool webhookConfigured = false;
    std::string webhookRedacted;  // "https://host/.../abc123"

    // Nothing without a Boolean "enabled".
    static std::optional<CloudAlertSettings> fromReply(const nlohmann::json& reply);
    friend bool operator==(const CloudAlertSettings&, const CloudAlertSettings&) = default;
};

// What became of a "set_cloud_alert_settings" request.
struct CloudAlertSettingsAnswer {
    enum class Kind {
        saved,        // "status" "ok"
        refused,      // any other reply
        unreachable,  // no usable reply came
    };
    Kind kind = Kind::unreachable;
    std::optional<CloudAlertSettings> kept;  // of a saved reply: what the daemon kept
    std::optional<std::string> code;         // of a refusal: the daemon's error code

    static CloudAlertSettingsAnswer fromReply(const std::optional<nlohmann::json>& reply);
};

}  // namespace quillmar::shared
