/*
 * Decides whether a safety state overrides the user's charge limit, and remembers that state
 * across restarts. An enable passes through gate(), which first lets an expired yield end, then
 * tests for deep discharge, thermal lockout and a running yield, in that order of precedence. The
 * first two hand charging back through the caller's callback and record the outcome in handBack();
 * a yield just records that nothing was written. The state and its optional end time change
 * together and are persisted before the ledger and log entries that name the state.
 */
#include "daemon/hardware/SafetyStates.h"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::hardware {
namespace {

// The cast brings fractional seconds down to the clock's own tick. With a default WallTime as
// start, the result is that many seconds after the epoch, which is how restore() reads a stored
// end time.
SafetyStates::WallTime afterSeconds(SafetyStates::WallTime start, double seconds) {
    return start +
           std::chrono::duration_cast<platform::Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The environment and the ledger are held by reference and must outlive this object. The body runs
// after the members have their defaults, so a stored state replaces `normal` and a missing one
// leaves it.
SafetyStates::SafetyStates(const ChargeLimiterEnvironment& environment, ChargeLimiterLedger& ledger)
    : env_(environment), ledger_(ledger), log_(environment) {
    restore();
}

void SafetyStates::enterNormal() {
    state_ = LimiterState::normal;
    stateUntil_.reset();
    persist();
}

void SafetyStates::forget() {
    state_ = LimiterState::normal;
    stateUntil_.reset();
}

// What a safety state records when it hands charging back to the system.
struct SafetyStates::HandBack {
    const char* signature;
    const char* operation;
    const char* event;
    const char* condition;
    const char* action;
    const char* summaryComplete;
    const char* summaryPartial;
    const char* eventComplete;
    const char* eventPartial;
    // Passed to the restore callback, and also decides whether the record carries
    // `battery_limit_write_ok`.
    bool resetBatteryLimit;
};

namespace {

// The condition text repeats the threshold written in gate(); a change to one needs the same
// change in the other. The firmware limit is left alone here, unlike in the thermal case.
const SafetyStates::HandBack kDeepDischarge{
    "deep-discharge",
    "deep_discharge_recovery",
    "battery.deep_discharge_recovery",
    "battery_percent <= 10",
    "allow_charge_and_clear_drain",
    "심해 방전 방지를 위해 충전 차단을 해제하고 물리 상태와 표시등을 확인했습니다.",
    "심해 방전 안전 정책은 활성화됐지만 충전 허용 물리 상태 또는 표시등 확인이 완료되지 않았습니다.",
    "배터리 심해 방전 방지를 위해 충전 차단을 거부하고 충전 허용 상태를 확인했습니다.",
    "심해 방전 안전 정책은 충전 차단을 거부했지만 물리 복구 확인이 완료되지 않아 재시도가 필요합니다.",
    false,
};

const SafetyStates::HandBack kThermalLockout{
    "thermal-lockout",
    "thermal_lockout",
    "battery.thermal_lockout",
    "battery_temp >= 45",
    "restore_vanilla_and_block_smc_writes",
    "배터리 고온 인터록으로 충전 제어를 중단하고 기본 충전 상태와 표시등을 확인했습니다.",
    "배터리 고온 인터록은 활성화됐지만 기본 충전 물리 상태 또는 표시등 확인이 완료되지 않았습니다.",
    "배터리 고온 인터록이 작동해 macOS 기본 충전 상태를 확인했습니다.",
    "배터리 고온 인터록은 작동했지만 기본 충전 상태 확인이 완료되지 않아 재시도가 필요합니다.",
    true,
};

}  // namespace

void SafetyStates::handBack(const HandBack& kind, int currentLevel, int requestedLimit,
                            const RestoreCharging& restore) {
    const auto result = restore(kind.resetBatteryLimit);
    const bool complete = result.isComplete();
    // Once this signature is set it matches no "maintain:" command, so the next enable that passes
    // the gate is written in full instead of being taken for a duplicate. A partial hand-back
    // leaves the previous signature in place.
    if (complete) ledger_.setSignature(kind.signature);
    const std::string status = complete ? "success" : "partial";
    // The restore result has one read-back verdict covering both switches, so the charging and
    // adapter discharge keys both take it.
    nlohmann::json record = {
        {"status", status},
        {"fsm_state", stateName()},
        {"operation", kind.operation},
        {"target_limit", 100},
        {"battery_percent", currentLevel},
        {"charging_allowed", true},
        {"safety_yield_active", true},
        {"battery_cli_command_ok", result.commandOK},
        {"physical_state_verified", result.physicalStateVerified},
        {"charging_write_ok", result.physicalStateVerified},
        {"adapter_discharge_write_ok", result.physicalStateVerified},
        {"charge_indicator_write_ok", result.chargeIndicatorWriteOK},
        {"charge_indicator_policy", "system"},
        {"summary", complete ? kind.summaryComplete : kind.summaryPartial},
    };
    if (kind.resetBatteryLimit) {
        // If the callback was asked to reset the limit but reported no separate limit result, the
        // overall command result stands in for it.
        record["battery_limit_write_ok"] = result.batteryLimitWriteOK.value_or(result.commandOK);
    }
    ledger_.remember(std::move(record));
    log_.decision(kind.event, kind.condition, {{"battery_percent", currentLevel}, {"requested_limit", requestedLimit}},
                  kind.action, status, complete ? kind.eventComplete : kind.eventPartial);
}

// The order matters: a level of 10 is handled as deep discharge even during a lockout or a yield,
// while 11 goes on to the temperature test. A hand-back is repeated on every blocked call, so a
// partial one gets another attempt.
bool SafetyStates::gate(int currentLevel, int requestedLimit, const RestoreCharging& restore) {
    expireIfNeeded();
    if (currentLevel <= 10) {
        state_ = LimiterState::deepDischargeRecovery;
        stateUntil_.reset();
        persist();
        handBack(kDeepDischarge, currentLevel, requestedLimit, restore);
        return true;
    }
    // This call can change state: when a lockout has run its course it enters `normal` and returns
    // false, so the tests below already see the new state.
    if (thermalLockoutShouldBlock()) {
        // Tested before `state_` is overwritten, so that a new lockout gets its 600 seconds while
        // a running one keeps its end time. Without the check, every gate call would push the end
        // further away. A restored lockout without an end time gets one here.
        if (state_ != LimiterState::thermalLockout || !stateUntil_) {
            stateUntil_ = afterSeconds(env_.clock->now(), kThermalLockoutMinDuration);
        }
        state_ = LimiterState::thermalLockout;
        persist();
        handBack(kThermalLockout, currentLevel, requestedLimit, restore);
        return true;
    }
    // An active yield touches neither the switches nor the signature; it replaces the apply record
    // and tells the caller to stop.
    if (state_ == LimiterState::appleOBCYield) {
        ledger_.remember(
            {{"status", "yield"},
             {"fsm_state", stateName()},
             {"operation", "apple_obc_yield"},
             {"target_limit", requestedLimit},
             {"battery_percent", currentLevel},
             {"charging_allowed", "yield_to_apple_obc"},
             {"summary", "Apple OBC가 충전 제어를 덮어쓴 것으로 감지되어 일시적으로 SMC 쓰기를 중단했습니다."}});
        return true;
    }
    return false;
}

// Entering takes one finite reading of 45 or more. Leaving takes the minimum duration, at least
// one finite reading, and all readings at 35 or less. A battery at 40 therefore starts no lockout,
// but keeps a running one going even after 600 seconds.
bool SafetyStates::thermalLockoutShouldBlock() {
    std::vector<double> values;
    if (env_.batteryStatus) {
        for (double value : env_.batteryStatus->batteryTemperatures()) {
            if (std::isfinite(value)) values.push_back(value);
        }
    }
    if (state_ != LimiterState::thermalLockout) {
        for (double value : values) {
            if (value >= kThermalLockoutEnterCelsius) return true;
        }
        return false;
    }
    // No readings counts as not cool, so losing the sensors cannot end a lockout.
    bool cool = !values.empty();
    for (double value : values) cool = cool && value <= kThermalLockoutExitCelsius;
    if (!stateUntil_) return true;
    if (env_.clock->now() >= *stateUntil_ && cool) {
        enterNormal();
        return false;
    }
    return true;
}

void SafetyStates::yieldToOptimisedCharging(int limit, const ChargeSwitches& expected, bool chargingActual) {
    // Each call starts a full hour from now, replacing any earlier end time.
    stateUntil_ = afterSeconds(env_.clock->now(), kOBCYieldDuration);
    state_ = LimiterState::appleOBCYield;
    persist();
    // Replaces the signature of the overridden command, so that the same enable after the yield is
    // written again rather than treated as already done.
    ledger_.setSignature("apple-obc-yield");
    ledger_.remember({{"status", "yield"},
                      {"fsm_state", stateName()},
                      {"operation", "apple_obc_yield"},
                      {"target_limit", limit},
                      {"charging_expected", expected.chargingEnabled},
                      {"charging_actual", chargingActual},
                      {"safety_drain_active", expected.adapterDischarge},
                      {"summary",
                       "Apple OBC가 Quillmar 충전 제어를 덮어쓴 것으로 감지되어 1시간 동안 SMC 쓰기를 "
                       "중단합니다."}});
    log_.decision("battery.apple_obc_yield", "charging_readback_mismatch_after_2s",
                  {{"expected_charging", expected.chargingEnabled},
                   {"actual_charging", chargingActual},
                   {"limit", limit},
                   {"safety_drain", expected.adapterDischarge}},
                  "backoff_smc_writes_for_1h", "yield",
                  "battery CLI 충전 상태 적용 후 Apple OBC 덮어쓰기가 감지되어 ChargeLimiter가 1시간 Backoff에 "
                  "들어갔습니다.");
}

void SafetyStates::expireIfNeeded() {
    // Time alone ends just the yield. A lockout past its end time stays until
    // thermalLockoutShouldBlock() also finds the battery cool.
    if (stateUntil_ && env_.clock->now() >= *stateUntil_ && state_ == LimiterState::appleOBCYield) enterNormal();
}

void SafetyStates::persist() {
    if (!env_.defaults) return;
    nlohmann::json stored{{"state", stateName()}};
    if (stateUntil_) {
        // Stored as seconds since the epoch, so the end time keeps its meaning in another process.
        // Without an end time the key is left out.
        stored["until"] = std::chrono::duration<double>(stateUntil_->time_since_epoch()).count();
    }
    env_.defaults->setValue(kPersistenceKey, stored);
}

void SafetyStates::restore() {
    if (!env_.defaults) return;
    auto stored = env_.defaults->dictionary(kPersistenceKey);
    if (!stored || !stored->is_object() || stored->empty()) return;
    auto raw = stored->find("state");
    if (raw == stored->end() || !raw->is_string()) return;
    // A missing, malformed or unknown entry leaves the object in `normal` without an end time.
    auto restored = limiterStateNamed(raw->get<std::string>());
    if (!restored) return;
    state_ = *restored;
    if (auto until = stored->find("until"); until != stored->end() && until->is_number()) {
        stateUntil_ = afterSeconds(WallTime{}, until->get<double>());
    }
    // A yield that ran out while the daemon was down ends here, and `normal` is stored in its
    // place.
    expireIfNeeded();
}

}  // namespace quillmar::hardware
