#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/FleetDeviceSetting.h"

namespace quillmar::store {

// The user's other machines, in the order the user gave them.
struct FleetUserSettings {
    std::vector<FleetDeviceSetting> devices;

    nlohmann::json toFileJson() const;
    static std::optional<FleetUserSettings> fromFileJson(const nlohmann::json& value, const std::string& path,
                                                         std::string* error);
    nlohmann::json toDictionary() const;

    friend bool operator==(const FleetUserSettings&, const FleetUserSettings&) = default;
};

}  // namespace quillmar::store
