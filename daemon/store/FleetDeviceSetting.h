#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::store {

// One other machine of the user, as kept in the settings file's fleet list.
struct FleetDeviceSetting {
    std::string id;
    std::string displayName;
    std::string address;  // free text such as a URL; may be empty
    bool enabled = true;
    std::optional<std::string> role;

    // File form: camelCase keys; an absent role is left out.
    nlohmann::json toFileJson() const;
    static std::optional<FleetDeviceSetting> fromFileJson(const nlohmann::json& value, const std::string& path,
                                                          std::string* error);
    // Reply form: snake_case keys; an absent role is sent as "".
    nlohmann::json toDictionary() const;

    friend bool operator==(const FleetDeviceSetting&, const FleetDeviceSetting&) = default;
};

}  // namespace quillmar::store
