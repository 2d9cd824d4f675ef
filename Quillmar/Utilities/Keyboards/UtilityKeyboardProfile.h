#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"

namespace quillmar::utilities::input {

// The settings one keyboard brings along. Key repeat values are in sixtieths of a second.
// Coded as JSON whose keys are the field names; the optional fields are left out when absent.
struct UtilityKeyboardProfile {
    bool fastLanguageSwitch = false;
    std::set<UtilityLanguageSwitchKey> fastLanguageKeys;
    bool windowsLayout = false;
    std::optional<bool> macFunctionKeys;
    std::optional<std::int64_t> repeatSpeed;
    std::optional<std::int64_t> repeatDelay;
    std::optional<bool> repeatBoost;
    std::optional<bool> homeEnd;
    std::optional<bool> appLanguage;
    std::optional<bool> pressHold;
    std::optional<std::set<std::string>> fastInputSourceIDs;
    std::optional<std::int64_t> sharedSettingsVersion;

    bool operator==(const UtilityKeyboardProfile&) const = default;

    // This profile with the settings the keyboards once shared merged in from `other`.
    UtilityKeyboardProfile migratingSharedSettings(const UtilityKeyboardProfile& other) const;

    nlohmann::json toJson() const;
    static std::optional<UtilityKeyboardProfile> fromJson(const nlohmann::json& json);
};

}  // namespace quillmar::utilities::input
