/*
 * Turns a daemon reply into a PowerPolicyState and answers whether that state is vanilla. The two
 * reply entry points decide only whether the reply may be decoded; both then go through
 * fromObject, which picks the strict or the lenient adapter and runs the one decoding template
 * with it. Members are read independently, so a missing or unreadable one leaves just its own
 * optional empty and never fails the whole state.
 */
#include "shared/DaemonLink/PowerPolicyState.h"

#include "shared/DaemonLink/ReplyFields.h"
#include "shared/DaemonLink/ReplyMembers.h"

namespace quillmar::shared {

namespace {

// The members as `Fields` reads them; Fields is ReplyFields or LenientReplyFields' adapter.
template <class Fields>
PowerPolicyState decodePowerPolicy(const nlohmann::json& object) {
    const Fields f{object};
    PowerPolicyState state;
    state.appLeaseActive = f.boolean("app_lease_active");
    state.hardwareFallbackActive = f.boolean("hardware_fallback_active");
    state.lowBatteryVanillaActive = f.boolean("low_battery_vanilla_active");
    state.externalPowerConnected = f.boolean("external_power_connected");
    state.batteryPresent = f.boolean("battery_present");
    state.batteryPercent = f.integer("battery_percent");
    state.chargeLimitEnabled = f.boolean("charge_limit_enabled");
    state.targetChargeLimit = f.integer("target_charge_limit");
    state.chargeProtectorEnabled = f.boolean("charge_protector_enabled");
    state.safetyDrainEnabled = f.boolean("safety_drain_enabled");
    state.safetyDrainActive = f.boolean("safety_drain_active");
    state.safetyDrainTargetMode = f.text("safety_drain_target_mode");
    state.safetyDrainTargetPercent = f.integer("safety_drain_target_percent");
    state.safetyDrainEffectiveTargetPercent = f.integer("safety_drain_effective_target_percent");
    state.safetyDrainAutoWaitSeconds = f.integer("safety_drain_auto_wait_seconds");
    state.heatProtectionEnabled = f.boolean("heat_protection_enabled");
    state.heatProtectionActive = f.boolean("heat_protection_active");
    state.heatProtectionWarningMessage = f.text("heat_protection_warning_message");
    state.maxBatteryTemp = f.number("max_battery_temp");
    state.powerOnlyState = f.text("power_only_state");
    state.oneTimeFullChargeActive = f.boolean("one_time_full_charge_active");
    state.systemSleepDisabledByQuillmar = f.boolean("system_sleep_disabled_by_quillmar");
    state.fanPolicyEnabled = f.boolean("fan_policy_enabled");
    state.fanPresetName = f.text("fan_preset_name");
    state.smartAppPresetEnabled = f.boolean("smart_app_preset_enabled");
    state.hardwareAnsweredAt = f.number("hardware_answered_at");
    // `find` gives `end()` for JSON that is not an object, so no check of `object` is needed
    // first. A null or a list under this key leaves all three lastChargeApply members absent.
    if (const auto apply = object.find("last_charge_apply"); apply != object.end() && apply->is_object()) {
        const Fields a{*apply};
        state.lastChargeApplyStatus = a.text("status");
        state.lastChargeApplySummary = a.text("summary");
        // Kept even when neither text inside could be read, so comparing two reads still works on
        // a record of an unfamiliar form.
        state.lastChargeApply = *apply;
    }
    return state;
}

}  // namespace

std::optional<PowerPolicyState> PowerPolicyState::fromReply(const std::optional<nlohmann::json>& reply,
                                                            ReplyReading reading) {
    if (!ReplyFields::isOk(reply)) return std::nullopt;
    return fromObject(*reply, reading);
}

std::optional<PowerPolicyState> PowerPolicyState::fromStateReply(const std::optional<nlohmann::json>& reply) {
    if (ReplyFields::isOk(reply)) return fromObject(*reply);
    // An error reply without "schema_version" carries no state. So {"status": "error"} alone gives
    // nothing, while the same reply with "schema_version" is decoded; without this check the first
    // would pass as a state with every member absent.
    if (!reply || !reply->is_object() || !reply->contains("schema_version")) return std::nullopt;
    const auto status = ReplyFields::text(*reply, "status");
    // An absent optional is unequal to both words, so a reply without a readable "status" ends
    // here too.
    if (status != "error" && status != "partial") return std::nullopt;
    return fromObject(*reply);
}

PowerPolicyState PowerPolicyState::fromObject(const nlohmann::json& object, ReplyReading reading) {
    return reading == ReplyReading::strict ? decodePowerPolicy<StrictMembers>(object)
                                           : decodePowerPolicy<LenientMembers>(object);
}

bool PowerPolicyState::isVanilla() const {
    for (const auto& flag :
         {chargeLimitEnabled, chargeProtectorEnabled, safetyDrainEnabled, safetyDrainActive, heatProtectionEnabled,
          oneTimeFullChargeActive, systemSleepDisabledByQuillmar, fanPolicyEnabled, smartAppPresetEnabled}) {
        // An absent flag is not equal to false, so a reply that leaves out one of these policies
        // is not taken for vanilla.
        if (flag != false) return false;
    }
    // Absent counts as no here as well: the daemon has to say true.
    return hardwareFallbackActive == true;
}

}  // namespace quillmar::shared
