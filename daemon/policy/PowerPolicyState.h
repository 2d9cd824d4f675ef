#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::policy {

// What the engine reports about battery, sleep and fan policy in one read: the reply body
// of the power-policy commands. Absent values are written as JSON null.
struct PowerPolicyState {
    static constexpr const char* kSchemaVersion = "quillmar_power_policy_state.v1";
    static constexpr int kSafetyDrainAutoHoldSeconds = 600;

    bool appLeaseActive = false;
    bool hardwareFallbackActive = false;
    bool lowBatteryVanillaActive = false;
    bool persistedRuntimeRestorePending = false;
    std::optional<bool> externalPowerConnected;  // absent: neither the state nor the adapter says
    bool externalPowerGraceActive = false;
    int externalPowerGraceSecondsRemaining = 0;
    bool batteryPresent = false;
    std::optional<int> batteryPercent;  // absent: the reading failed
    bool chargeLimitEnabled = false;
    int targetChargeLimit = 80;
    bool chargeProtectorEnabled = false;
    int chargeProtectorDropPercent = 5;
    bool safetyDrainEnabled = false;
    bool safetyDrainActive = false;
    std::string safetyDrainTargetMode = "charge_limit";
    std::optional<int> safetyDrainTargetPercent;
    int safetyDrainEffectiveTargetPercent = 80;
    int safetyDrainAutoWaitSeconds = 0;
    bool heatProtectionEnabled = false;
    double maxBatteryTemp = 35.0;
    std::string powerOnlyState = "unmanaged";
    bool chargeProtectorArmed = false;
    bool chargeProtectorDropping = false;
    bool oneTimeFullChargeActive = false;
    std::optional<int> oneTimeFullChargeRestoreLimit;
    bool systemSleepDisabledByQuillmar = false;
    bool systemSleepUserIntent = false;
    int sleepBatteryCutoffPercent = 30;
    bool fanPolicyEnabled = false;
    bool fanUnifiedControl = true;
    std::string fanPresetName;
    bool smartAppPresetEnabled = false;
    nlohmann::json lastChargeApply = nlohmann::json::object();
    // The stored battery policy's epoch ("battery_policy_epoch"): a reply to a change names the
    // one it stored, and the apply record of the pass that carries it out names it too.
    std::int64_t batteryPolicyEpoch = 0;

    nlohmann::json toDictionary() const;

    // A power-policy state dictionary as a reply: "status" taken from the last battery apply
    // ("partial" and "error" pass through, anything else is "ok") and its helper failure
    // summary as "message".
    static nlohmann::json responsePayload(nlohmann::json state, const nlohmann::json& apply);
};

}  // namespace quillmar::policy
