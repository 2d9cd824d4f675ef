#include "shared/DaemonLink/PowerPolicyState.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {

std::optional<PowerPolicyState> PowerPolicyState::fromReply(const std::optional<nlohmann::json>& reply) {
    if (!ReplyFields::isOk(reply)) return std::nullopt;
    return fromObject(*reply);
}

PowerPolicyState PowerPolicyState::fromObject(const nlohmann::json& object) {
    using namespace ReplyFields;
    PowerPolicyState state;
    state.appLeaseActive = boolean(object, "app_lease_active");
    state.hardwareFallbackActive = boolean(object, "hardware_fallback_active");
    state.lowBatteryVanillaActive = boolean(object, "low_battery_vanilla_active");
    state.externalPowerConnected = boolean(object, "external_power_connected");
    state.batteryPresent = boolean(object, "battery_present");
    state.batteryPercent = integer(object, "battery_percent");
    state.chargeLimitEnabled = boolean(object, "charge_limit_enabled");
    state.targetChargeLimit = integer(object, "target_charge_limit");
    state.chargeProtectorEnabled = boolean(object, "charge_protector_enabled");
    state.safetyDrainEnabled = boolean(object, "safety_drain_enabled");
    state.safetyDrainActive = boolean(object, "safety_drain_active");
    state.safetyDrainTargetMode = text(object, "safety_drain_target_mode");
    state.safetyDrainTargetPercent = integer(object, "safety_drain_target_percent");
    state.safetyDrainEffectiveTargetPercent = integer(object, "safety_drain_effective_target_percent");
    state.safetyDrainAutoWaitSeconds = integer(object, "safety_drain_auto_wait_seconds");
    state.heatProtectionEnabled = boolean(object, "heat_protection_enabled");
    state.heatProtectionActive = boolean(object, "heat_protection_active");
    state.heatProtectionWarningMessage = text(object, "heat_protection_warning_message");
    state.maxBatteryTemp = number(object, "max_battery_temp");
    state.powerOnlyState = text(object, "power_only_state");
    state.oneTimeFullChargeActive = boolean(object, "one_time_full_charge_active");
    state.systemSleepDisabledByQuillmar = boolean(object, "system_sleep_disabled_by_quillmar");
    state.fanPolicyEnabled = boolean(object, "fan_policy_enabled");
    state.fanPresetName = text(object, "fan_preset_name");
    state.smartAppPresetEnabled = boolean(object, "smart_app_preset_enabled");
    return state;
}

bool PowerPolicyState::isVanilla() const {
    for (const auto& flag :
         {chargeLimitEnabled, chargeProtectorEnabled, safetyDrainEnabled, safetyDrainActive, heatProtectionEnabled,
          oneTimeFullChargeActive, systemSleepDisabledByQuillmar, fanPolicyEnabled, smartAppPresetEnabled}) {
        if (flag != false) return false;
    }
    return hardwareFallbackActive == true;
}

}  // namespace quillmar::shared
