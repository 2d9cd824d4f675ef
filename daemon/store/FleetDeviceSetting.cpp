/*
 * Converts one fleet device to and from its settings file form, and to the form used in replies.
 * The two output forms differ in key style and in how they show an absent role.
 */
#include "daemon/store/FleetDeviceSetting.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {

nlohmann::json FleetDeviceSetting::toFileJson() const {
    nlohmann::json json = {{"id", id}, {"displayName", displayName}, {"address", address}, {"enabled", enabled}};
    // Leaving the key out keeps an absent role distinct from an empty one when the file is read
    // back; toDictionary merges the two.
    if (role) json["role"] = *role;
    return json;
}

std::optional<FleetDeviceSetting> FleetDeviceSetting::fromFileJson(const nlohmann::json& value, const std::string& path,
                                                                   std::string* error) {
    shared::JsonFieldReader reader(value, path);
    FleetDeviceSetting device;
    device.id = reader.requiredString("id");
    device.displayName = reader.requiredString("displayName");
    device.address = reader.requiredString("address");
    device.enabled = reader.requiredBool("enabled");
    // The only optional read, matching toFileJson, which may omit this key.
    device.role = reader.optionalString("role");
    return reader.finish(device, error);
}

nlohmann::json FleetDeviceSetting::toDictionary() const {
    return {{"id", id},
            {"display_name", displayName},
            {"address", address},
            {"enabled", enabled},
            {"role", role.value_or(std::string())}};
}

}  // namespace quillmar::store
