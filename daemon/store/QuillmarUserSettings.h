#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/store/BatteryUserSettings.h"
#include "daemon/store/FanUserSettings.h"
#include "daemon/store/FleetUserSettings.h"
#include "daemon/store/SleepUserSettings.h"

namespace quillmar::store {

// The daemon's one canonical record of the user's fan, battery, sleep and fleet choices. It
// is stored as "user_settings.json" (camelCase keys, sorted, pretty-printed) and sent on the
// socket in a snake_case form.
struct QuillmarUserSettings {
    static constexpr const char* kSchemaVersion = "quillmar_user_settings.v1";

    std::string schemaVersion = kSchemaVersion;
    std::string updatedAt;  // ISO 8601 in UTC, whole seconds
    FanUserSettings fan;
    BatteryUserSettings battery;
    SleepUserSettings sleep;
    FleetUserSettings fleet;

    // The record that stands in for a missing file.
    static QuillmarUserSettings defaults(std::string updatedAt);

    nlohmann::json toFileJson() const;
    // The whole document or nothing: any broken reading rule fails it, and `error` names the
    // first offending member. The result is not normalised yet.
    static std::optional<QuillmarUserSettings> fromFileJson(const nlohmann::json& value, std::string* error);
    // The reply form of the socket.
    nlohmann::json toDictionary() const;

    friend bool operator==(const QuillmarUserSettings&, const QuillmarUserSettings&) = default;
};

}  // namespace quillmar::store
