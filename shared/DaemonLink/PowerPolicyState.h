#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/DaemonLink/ReplyReading.h"

namespace quillmar::shared {

// The daemon's power-policy state, the answer to "get_power_policy_state": battery, sleep and
// fan policy in one read. Each member is absent when the reply lacks it or carries it in a form
// the reading does not take; a member the app does not read is not decoded.
struct PowerPolicyState {
    std::optional<bool> appLeaseActive;          // "app_lease_active"
    std::optional<bool> hardwareFallbackActive;  // "hardware_fallback_active"
    std::optional<bool> lowBatteryVanillaActive;
    std::optional<bool> externalPowerConnected;
    std::optional<bool> batteryPresent;
    std::optional<std::int64_t> batteryPercent;
    std::optional<bool> chargeLimitEnabled;
    std::optional<std::int64_t> targetChargeLimit;
    std::optional<bool> chargeProtectorEnabled;
    std::optional<bool> safetyDrainEnabled;
    std::optional<bool> safetyDrainActive;
    std::optional<std::string> safetyDrainTargetMode;  // "charge_limit" or "fixed"
    std::optional<std::int64_t> safetyDrainTargetPercent;
    std::optional<std::int64_t> safetyDrainEffectiveTargetPercent;
    std::optional<std::int64_t> safetyDrainAutoWaitSeconds;
    std::optional<bool> heatProtectionEnabled;
    std::optional<bool> heatProtectionActive;
    std::optional<std::string> heatProtectionWarningMessage;
    std::optional<double> maxBatteryTemp;  // °C
    std::optional<std::string> powerOnlyState;
    std::optional<bool> oneTimeFullChargeActive;
    std::optional<bool> systemSleepDisabledByQuillmar;
    std::optional<bool> fanPolicyEnabled;
    std::optional<std::string> fanPresetName;
    std::optional<bool> smartAppPresetEnabled;
    // When the hardware last answered the daemon ("hardware_answered_at", seconds since 1970);
    // absent from daemons that do not say, and before the hardware ever answered.
    std::optional<double> hardwareAnsweredAt;
    // The last time the daemon carried the battery policy to the hardware ("last_charge_apply"):
    // "success", "error", "partial" or "unknown" (not yet), and its own words for it.
    std::optional<std::string> lastChargeApplyStatus;
    std::optional<std::string> lastChargeApplySummary;
    // The whole record as the daemon wrote it: two reads tell by it whether the daemon has
    // carried the policy to the hardware again in between.
    std::optional<nlohmann::json> lastChargeApply;

    // The charge policy the daemon holds did not reach the hardware the last time it tried.
    bool chargeApplyFailed() const { return lastChargeApplyStatus == "error" || lastChargeApplyStatus == "partial"; }

    // The members of an accepted reply ("status" "ok"); nothing for any other reply.
    static std::optional<PowerPolicyState> fromReply(const std::optional<nlohmann::json>& reply,
                                                     ReplyReading reading = ReplyReading::strict);
    // The state a "get_power_policy_state" reply carries: an accepted one, and one whose
    // "status" "error" or "partial" says only that the last apply to the hardware failed (it
    // still carries the whole state, "schema_version" and all).
    static std::optional<PowerPolicyState> fromStateReply(const std::optional<nlohmann::json>& reply);
    // The members of any object.
    static PowerPolicyState fromObject(const nlohmann::json& object, ReplyReading reading = ReplyReading::strict);

    // Every policy of the app's is off and the daemon holds the hardware at the system's
    // defaults: the state after a return to vanilla.
    bool isVanilla() const;

    friend bool operator==(const PowerPolicyState&, const PowerPolicyState&) = default;
};

}  // namespace quillmar::shared
