#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// Sleep prevention: whether the user asked to keep the system awake, and the battery level
// at which that gives way.
struct SleepUserSettings {
    bool systemSleepDisabled = false;
    std::int64_t batteryCutoffPercent = 30;

    nlohmann::json toFileJson() const;
    // Both members may be missing or null (older files); they then take the defaults.
    static std::optional<SleepUserSettings> fromFileJson(const nlohmann::json& value, const std::string& path,
                                                         std::string* error);
    nlohmann::json toDictionary() const;

    friend bool operator==(const SleepUserSettings&, const SleepUserSettings&) = default;
};

}  // namespace quillmar::store
