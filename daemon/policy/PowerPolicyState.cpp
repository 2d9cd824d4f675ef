/*
 * Turns the power-policy state into JSON and shapes such JSON into a command reply. The struct is
 * first written out as a dictionary; the reply step then takes a dictionary by value and adds the
 * outcome of the last battery apply. That second step is static and reads no fields, so it works
 * on any state dictionary the caller holds.
 */
#include "daemon/policy/PowerPolicyState.h"

#include "shared/Json/JsonOptional.h"

namespace quillmar::policy {

nlohmann::json PowerPolicyState::toDictionary() const {
    // The braces give a JSON object only because every element is a pair that starts with a
    // string; one entry of another shape would turn the whole result into an array.
    return {
        {"schema_version", kSchemaVersion},
        {"app_lease_active", appLeaseActive},
        {"hardware_fallback_active", hardwareFallbackActive},
        {"low_battery_vanilla_active", lowBatteryVanillaActive},
        {"persisted_runtime_restore_pending", persistedRuntimeRestorePending},
        {"external_power_connected", shared::orNull(externalPowerConnected)},
        {"external_power_grace_active", externalPowerGraceActive},
        {"external_power_grace_seconds_remaining", externalPowerGraceSecondsRemaining},
        {"battery_present", batteryPresent},
        {"battery_percent", shared::orNull(batteryPercent)},
        {"charge_limit_enabled", chargeLimitEnabled},
        {"target_charge_limit", targetChargeLimit},
        {"charge_protector_enabled", chargeProtectorEnabled},
        {"charge_protector_drop_percent", chargeProtectorDropPercent},
        {"safety_drain_enabled", safetyDrainEnabled},
        {"safety_drain_active", safetyDrainActive},
        {"safety_drain_target_mode", safetyDrainTargetMode},
        {"safety_drain_target_percent", shared::orNull(safetyDrainTargetPercent)},
        {"safety_drain_effective_target_percent", safetyDrainEffectiveTargetPercent},
        {"safety_drain_auto_hold_seconds", kSafetyDrainAutoHoldSeconds},
        {"safety_drain_auto_wait_seconds", safetyDrainAutoWaitSeconds},
        {"heat_protection_enabled", heatProtectionEnabled},
        {"max_battery_temp", maxBatteryTemp},
        {"power_only_state", powerOnlyState},
        {"charge_protector_armed", chargeProtectorArmed},
        {"charge_protector_dropping", chargeProtectorDropping},
        {"one_time_full_charge_active", oneTimeFullChargeActive},
        {"one_time_full_charge_restore_limit", shared::orNull(oneTimeFullChargeRestoreLimit)},
        {"system_sleep_disabled_by_quillmar", systemSleepDisabledByQuillmar},
        {"system_sleep_user_intent", systemSleepUserIntent},
        {"sleep_battery_cutoff_percent", sleepBatteryCutoffPercent},
        {"fan_policy_enabled", fanPolicyEnabled},
        {"fan_unified_control", fanUnifiedControl},
        {"fan_preset_name", fanPresetName},
        {"smart_app_preset_enabled", smartAppPresetEnabled},
        {"last_charge_apply", lastChargeApply},
        {"battery_policy_epoch", batteryPolicyEpoch},
    };
}

nlohmann::json PowerPolicyState::responsePayload(nlohmann::json state, const nlohmann::json& apply) {
    // Arrays and scalars would throw on the string-keyed writes below, so anything but an object
    // is dropped for an empty one.
    if (!state.is_object()) state = nlohmann::json::object();
    std::string status = "ok";
    if (apply.is_object()) {
        // The string test must come before get_ref, which throws on a value of another type.
        if (auto it = apply.find("status"); it != apply.end() && it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            if (text == "partial" || text == "error") status = text;
        }
        // Does not depend on the status: an "ok" reply can carry a message too, and without a
        // summary a "message" already in the state stays.
        if (auto it = apply.find("helper_failure_summary"); it != apply.end() && it->is_string())
            state["message"] = *it;
    }
    // Written unconditionally, so it replaces any "status" the incoming state had.
    state["status"] = status;
    return state;
}

}  // namespace quillmar::policy
