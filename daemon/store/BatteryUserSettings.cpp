/*
 * Converts the battery settings between the struct and two JSON shapes: camelCase keys for the
 * settings file, snake_case keys for replies. The file shape goes both ways, so a key renamed in
 * toFileJson must be renamed in fromFileJson too, or saved files stop loading. The reply shape is
 * written here but not read back. No kMin or kMax bound is applied in these conversions.
 */
#include "daemon/store/BatteryUserSettings.h"

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::store {

nlohmann::json BatteryUserSettings::toFileJson() const {
    nlohmann::json json = {{"limitEnabled", limitEnabled},
                           {"targetLimit", targetLimit},
                           {"chargeProtectorEnabled", chargeProtectorEnabled},
                           {"chargeProtectorDropPercent", chargeProtectorDropPercent},
                           {"safetyDrainEnabled", safetyDrainEnabled},
                           {"heatProtectionEnabled", heatProtectionEnabled},
                           {"maxBatteryTemp", maxBatteryTemp}};
    // Left out when absent, which matches optionalInteger on the way back in; the reply form keeps
    // the key.
    if (safetyDrainTargetPercent) json["safetyDrainTargetPercent"] = *safetyDrainTargetPercent;
    return json;
}

std::optional<BatteryUserSettings> BatteryUserSettings::fromFileJson(const nlohmann::json& value,
                                                                     const std::string& path, std::string* error) {
    // The reader gathers the outcome of the field reads below, so `battery` may be half filled
    // until finish decides whether it is handed out.
    shared::JsonFieldReader reader(value, path);
    BatteryUserSettings battery;
    battery.limitEnabled = reader.requiredBool("limitEnabled");
    battery.targetLimit = reader.requiredInteger("targetLimit");
    battery.chargeProtectorEnabled = reader.requiredBool("chargeProtectorEnabled");
    battery.chargeProtectorDropPercent = reader.requiredInteger("chargeProtectorDropPercent");
    battery.safetyDrainEnabled = reader.requiredBool("safetyDrainEnabled");
    battery.safetyDrainTargetPercent = reader.optionalInteger("safetyDrainTargetPercent");
    battery.heatProtectionEnabled = reader.requiredBool("heatProtectionEnabled");
    battery.maxBatteryTemp = reader.requiredNumber("maxBatteryTemp");
    return reader.finish(battery, error);
}

nlohmann::json BatteryUserSettings::toDictionary() const {
    return {{"limit_enabled", limitEnabled},
            {"target_limit", targetLimit},
            {"charge_protector_enabled", chargeProtectorEnabled},
            {"charge_protector_drop_percent", chargeProtectorDropPercent},
            {"safety_drain_enabled", safetyDrainEnabled},
            {"safety_drain_target_percent",
             safetyDrainTargetPercent ? nlohmann::json(*safetyDrainTargetPercent) : nlohmann::json(nullptr)},
            {"heat_protection_enabled", heatProtectionEnabled},
            {"max_battery_temp", maxBatteryTemp}};
}

}  // namespace quillmar::store
