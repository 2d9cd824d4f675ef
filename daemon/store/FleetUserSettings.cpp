/*
 * Converts the fleet list to and from JSON by handing each entry to FleetDeviceSetting and keeping
 * the order of the devices.
 */
#include "daemon/store/FleetUserSettings.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {

nlohmann::json FleetUserSettings::toFileJson() const {
    // Starts as an explicit array so that an empty fleet is written as [] and not as null, which
    // fromFileJson's array read needs.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : devices) list.push_back(device.toFileJson());
    return {{"devices", std::move(list)}};
}

std::optional<FleetUserSettings> FleetUserSettings::fromFileJson(const nlohmann::json& value, const std::string& path,
                                                                 std::string* error) {
    shared::JsonFieldReader reader(value, path);
    const nlohmann::json& list = reader.requiredArray("devices");
    FleetUserSettings fleet;
    // The list is walked only once it is known to be an array.
    if (reader.ok()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string deviceError;
            // The index goes into the path so that an error points at its entry: the third
            // device's path ends in "[2]".
            auto device = FleetDeviceSetting::fromFileJson(
                list[i], reader.memberPath("devices") + "[" + std::to_string(i) + "]", &deviceError);
            if (!device) {
                // The first bad device is reported to the reader and ends the loop, so later
                // entries are not examined.
                reader.fail(deviceError);
                break;
            }
            fleet.devices.push_back(std::move(*device));
        }
    }
    return reader.finish(fleet, error);
}

nlohmann::json FleetUserSettings::toDictionary() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& device : devices) list.push_back(device.toDictionary());
    return {{"devices", std::move(list)}};
}

}  // namespace quillmar::store
