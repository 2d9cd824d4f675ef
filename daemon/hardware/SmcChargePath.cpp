/*
 * Turns a charge limit request into three SMC writes (limit, charging, adapter discharge) followed
 * by the indicator, and records the outcome. enable() and disable() first compare the command's
 * signature with the ledger's: a match is checked by read-back instead of being written again,
 * unless forced. The signature is stored once all three writes succeed, so the ledger names the
 * last command that took hold. restoreChargingForInterlock() makes similar writes for a safety
 * state but leaves signature and records to its caller.
 */
#include "daemon/hardware/SmcChargePath.h"

#include <string>

#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {
namespace {

// The text becomes part of the signature that enable() compares, so both places that build on it
// must keep the same spelling.
const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The environment and the members of `parts` are references and must outlive this object. The
// readback callback may be empty.
SmcChargePath::SmcChargePath(const ChargeLimiterEnvironment& environment, Parts parts,
                             ScheduleReadbackCheck scheduleReadbackCheck)
    : env_(environment), parts_(parts), scheduleReadbackCheck_(std::move(scheduleReadbackCheck)), log_(environment) {}

// Without a battery status source the answer is false, and the limiter's own hysteresis decides.
bool SmcChargePath::kernelThresholds() const {
    return env_.batteryStatus && env_.batteryStatus->kernelChargeLimit();
}

bool SmcChargePath::enable(const ChargeLimitRequest& request, int level) {
    const int limit = request.limit;
    const bool safetyDrain = request.safetyDrain();
    const bool holdCharging = request.holdCharging();
    const bool force = request.force;
    // The kernel's threshold stops charging at the limit and its start threshold restarts it:
    // the limiter's own hysteresis has nothing to hold there.
    const bool block = safetyDrain || holdCharging ||
                       (kernelThresholds() ? level >= limit : parts_.hysteresis.shouldBlock(level, limit));
    // A drain also blocks charging, because `block` is true whenever `safetyDrain` is.
    const ChargeSwitches expected{!block, safetyDrain};
    // The battery level is not part of the signature. With limit 80 and no drain or hold, kernel
    // thresholds give "maintain:80:block=true:drain=false" at both 80 and 85, so that rise counts
    // as a repeat; falling to 79 flips `block` and makes a new command.
    const std::string signature =
        "maintain:" + std::to_string(limit) + ":block=" + boolText(block) + ":drain=" + boolText(safetyDrain);
    SMCControlling& smc = parts_.smc.smc();
    // A repeat writes the indicator after the switches read back as expected. On a mismatch
    // nothing is written and the result is false.
    if (!force && parts_.ledger.signature() == signature) {
        bool indicatorOK = false;
        if (parts_.smc.readsBack(expected)) indicatorOK = parts_.smc.writeIndicator(expected);
        parts_.ledger.remember(ChargeLimiterLedger::verifiedDuplicateRecord(
            parts_.safety.stateName(), "maintain_verified_duplicate", limit, !block, safetyDrain, indicatorOK));
        return indicatorOK;
    }
    // Refused with a reason, and nothing has changed since: said again, not written again.
    if (!force && refusedLimit_ && refusedLimit_->first == limit &&
        smc.chargeLimitRefusal() == std::optional<std::string>(refusedLimit_->second)) {
        parts_.ledger.remember({{"status", "error"},
                                {"error_code", "ERR_BATTERY_LIMIT_REFUSED"},
                                {"fsm_state", parts_.safety.stateName()},
                                {"operation", "maintain"},
                                {"target_limit", limit},
                                {"battery_limit_write_ok", false},
                                {"summary", refusedLimit_->second}});
        return false;
    }
    log_.line("Native charge policy " + std::to_string(limit) + "% (Current: " + std::to_string(level) + "%, Block: " +
              boolText(block) + ", SafetyDrain: " + boolText(safetyDrain) + ", Force: " + boolText(force) + ")...");
    const bool limitOK = smc.setBatteryChargeLimit(limit);
    // Asked straight after the failed write, so the reason belongs to this attempt. A failure
    // without a reason is an ordinary control failure and is not remembered, so the next enable
    // tries the limit again.
    const auto limitRefusal = limitOK ? std::nullopt : smc.chargeLimitRefusal();
    if (limitRefusal) {
        refusedLimit_ = {limit, *limitRefusal};
    } else {
        refusedLimit_.reset();
    }
    // A threshold the kernel refused is no limit in force: charging stays as the machine has
    // it rather than held in the limit's place, unless a hold was asked for in its own right.
    const bool hold = limitRefusal && kernelThresholds() ? safetyDrain || holdCharging : block;
    // Separate statements, so each switch is written even if an earlier write failed, and each
    // result can be recorded on its own. For example, with kernel thresholds, a refused limit of
    // 80 and a level of 85, `block` is true but `hold` is false, and charging is switched on.
    const bool chargingOK = smc.setChargingEnabled(!hold);
    const bool dischargeOK = smc.setAdapterDischargeEnabled(safetyDrain);
    const bool controlled = limitOK && chargingOK && dischargeOK;
    bool indicatorOK = false;
    if (controlled) {
        // Stored before the indicator is tried: if just the indicator fails, the next identical
        // enable takes the duplicate branch and retries the indicator without repeating the three
        // writes.
        parts_.ledger.setSignature(signature);
        if (scheduleReadbackCheck_) scheduleReadbackCheck_(limit, expected);
        indicatorOK = parts_.smc.writeIndicator(expected);
    }
    // `indicatorOK` can be true only when all three writes succeeded, so "success" covers the
    // whole command. A refusal with a reason is "error"; other failures are "partial".
    const std::string status = limitRefusal ? "error" : indicatorOK ? "success" : "partial";
    // The drain is tested before `block`, since a drain sets both and would otherwise be reported
    // as "green".
    const char* policy = !controlled   ? "unchanged_due_to_control_failure"
                         : safetyDrain ? "off"
                         : block       ? "green"
                                       : "system";
    parts_.ledger.remember({{"status", status},
                            {"fsm_state", parts_.safety.stateName()},
                            {"operation", "maintain"},
                            {"target_limit", limit},
                            {"battery_percent", level},
                            {"charging_allowed", !block},
                            {"hold_charging_requested", holdCharging},
                            {"safety_drain_active", safetyDrain},
                            {"battery_limit_write_ok", limitOK},
                            {"charging_write_ok", chargingOK},
                            {"adapter_discharge_write_ok", dischargeOK},
                            {"charge_indicator_controlled", controlled},
                            {"charge_indicator_write_ok", indicatorOK},
                            {"charge_indicator_policy", policy}});
    // Works on the record remembered just above, so it has to come after that call. The two added
    // keys give the caller the same error code and text as the early return for a repeated
    // refusal.
    if (limitRefusal) {
        // The kernel's reason is the verdict's: the limit is not in force.
        auto record = parts_.ledger.lastApply();
        record["error_code"] = "ERR_BATTERY_LIMIT_REFUSED";
        record["summary"] = *limitRefusal;
        parts_.ledger.remember(std::move(record));
    }
    const char* action = safetyDrain ? "native_smc_safety_drain"
                         : block     ? "native_smc_disable_charging"
                                     : "native_smc_enable_charging";
    const char* summary = safetyDrain ? "세이프티 드레인으로 충전 유입을 차단하고 배터리 방전을 허용했습니다."
                          : block ? "목표 충전량 이상이어서 충전을 보류했습니다."
                                  : "목표 충전량 아래여서 충전을 허용했습니다.";
    log_.decision("battery.native_charge_limiter", force ? "enable_limit_forced" : "enable_limit",
                  {{"limit", limit},
                   {"current_level", level},
                   {"safety_drain", safetyDrain},
                   {"force", force},
                   {"hold_charging", holdCharging},
                   {"fsm_state", parts_.safety.stateName()}},
                  action, status, summary);
    // True means that the limit, both switches and the indicator were all written.
    return indicatorOK;
}

bool SmcChargePath::disable(bool force) {
    // The signature "maintain:stop" differs from the ones enable() builds, so an enable after a
    // disable is written in full. The indicator is written just when the read-back matches, as &&
    // stops at the first failure.
    if (!force && parts_.ledger.signature() == std::optional<std::string>("maintain:stop")) {
        const bool ok = parts_.smc.readsBack(ChargeSwitches{}) && parts_.smc.writeIndicator(ChargeSwitches{});
        parts_.ledger.remember(ChargeLimiterLedger::verifiedDuplicateRecord(
            parts_.safety.stateName(), "disable_verified_duplicate", 100, true, false, ok));
        return ok;
    }
    log_.line(std::string("Disabling native battery limit fallback (100%, Force: ") + boolText(force) + ")...");
    SMCControlling& smc = parts_.smc.smc();
    const bool limitOK = smc.setBatteryChargeLimit(100);
    const bool chargingOK = smc.setChargingEnabled(true);
    const bool dischargeOK = smc.setAdapterDischargeEnabled(false);
    const bool controlled = limitOK && chargingOK && dischargeOK;
    bool indicatorOK = false;
    if (controlled) {
        parts_.ledger.setSignature("maintain:stop");
        // Clears the block the hysteresis may hold from the earlier limit; done only once charging
        // is really back on, like the signature.
        parts_.hysteresis.allowCharging();
        // Disabling ends deep-discharge recovery, but a thermal lockout or a yield keeps its
        // state. It happens before the record below, which therefore shows the new state.
        if (parts_.safety.state() == LimiterState::deepDischargeRecovery) parts_.safety.enterNormal();
        indicatorOK = parts_.smc.writeIndicator(ChargeSwitches{});
    }
    const std::string status = indicatorOK ? "success" : "partial";
    parts_.ledger.remember({{"status", status},
                            {"fsm_state", parts_.safety.stateName()},
                            {"operation", "disable"},
                            {"target_limit", 100},
                            {"charging_allowed", true},
                            {"safety_drain_active", false},
                            {"battery_limit_write_ok", limitOK},
                            {"charging_write_ok", chargingOK},
                            {"adapter_discharge_write_ok", dischargeOK},
                            {"charge_indicator_controlled", controlled},
                            {"charge_indicator_write_ok", indicatorOK},
                            {"charge_indicator_policy", controlled ? "system" : "unchanged_due_to_control_failure"}});
    log_.decision("battery.native_charge_limiter", force ? "disable_limit_forced" : "disable_limit",
                  {{"limit", 100}, {"force", force}}, "native_smc_charge_enable", status,
                  "NativeSMC 기반 충전 제한을 해제했습니다.");
    return indicatorOK;
}

// Each step depends on the one before: a failed write skips the read-back, and a failed read-back
// skips the indicator. The flags not reached stay false, so isComplete() is false and the caller
// reports a partial hand-back.
SafetyRestoreResult SmcChargePath::restoreChargingForInterlock(bool resetBatteryLimit) {
    SMCControlling& smc = parts_.smc.smc();
    const bool chargingOK = smc.setChargingEnabled(true);
    const bool dischargeOK = smc.setAdapterDischargeEnabled(false);
    SafetyRestoreResult result;
    // Starts as true so that a hand-back without a limit reset is not counted as failed;
    // `batteryLimitWriteOK` then stays absent.
    bool limitOK = true;
    if (resetBatteryLimit) {
        limitOK = smc.setBatteryChargeLimit(100);
        result.batteryLimitWriteOK = limitOK;
    }
    result.commandOK = chargingOK && dischargeOK && limitOK;
    if (!result.commandOK) return result;
    result.physicalStateVerified = parts_.smc.pollVanilla();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = parts_.smc.writeIndicator(ChargeSwitches{});
    return result;
}

}  // namespace quillmar::hardware
