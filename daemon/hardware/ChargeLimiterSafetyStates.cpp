// The safety gate in front of every enable: deep-discharge recovery, thermal lockout and the
// yield to the system's optimised charging. Each transition is persisted at once so that a
// daemon restart resumes the same state and end time.
#include <chrono>
#include <cmath>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/SMCControlling.h"

namespace quillmar::hardware {
namespace {

// The cast drops whatever is finer than the clock's tick. With an epoch start it turns stored
// seconds back into a time point, as restoreState needs.
ChargeLimiter::WallTime afterSeconds(ChargeLimiter::WallTime start, double seconds) {
    return start +
           std::chrono::duration_cast<platform::Clock::WallTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Returns true when a safety state has taken the request over and published its own record, false
// when none applies. The order sets the priority: at 10 percent recovery wins even if the battery
// is hot, while at 11 percent the temperature decides. The expiry check comes first so that a
// yield whose time is up is not reported again.
bool ChargeLimiter::handleInterlockGate(int currentLevel, int requestedLimit) {
    expireStateIfNeeded();
    if (currentLevel <= 10) {
        state = LimiterState::deepDischargeRecovery;
        // Recovery has no end time; one left from a lockout or yield would otherwise be persisted
        // with it.
        stateUntil.reset();
        persistState();
        auto result = restoreChargingWithBatteryCLI();
        // The SMC is used only when the battery CLI path gives no result; an incomplete result is
        // kept as it is. Passing false leaves the battery charge limit untouched.
        if (!result) result = restoreChargingWithSMCForInterlock(false);
        const bool complete = result->isComplete();
        // A partial restore leaves the earlier signature alone, so it is not noted as a finished
        // one.
        if (complete) writeSignature("deep-discharge");
        const std::string status = complete ? "success" : "partial";
        // The charging and adapter discharge fields both repeat the verified physical state; they
        // are not the results of separate writes.
        rememberApply(
            {{"status", status},
             {"fsm_state", rawValue(state)},
             {"operation", "deep_discharge_recovery"},
             {"target_limit", 100},
             {"battery_percent", currentLevel},
             {"charging_allowed", true},
             {"safety_yield_active", true},
             {"battery_cli_command_ok", result->commandOK},
             {"physical_state_verified", result->physicalStateVerified},
             {"charging_write_ok", result->physicalStateVerified},
             {"adapter_discharge_write_ok", result->physicalStateVerified},
             {"charge_indicator_write_ok", result->chargeIndicatorWriteOK},
             {"charge_indicator_policy", "system"},
             {"summary", complete ? "심해 방전 방지를 위해 충전 차단을 해제하고 물리 상태와 표시등을 확인했습니다."
                                  : "심해 방전 안전 정책은 활성화됐지만 충전 허용 물리 상태 또는 표시등 확인이 "
                                    "완료되지 않았습니다."}});
        recordDecision("battery.deep_discharge_recovery", "battery_percent <= 10",
                       {{"battery_percent", currentLevel}, {"requested_limit", requestedLimit}},
                       "allow_charge_and_clear_drain", status,
                       complete
                           ? "배터리 심해 방전 방지를 위해 충전 차단을 거부하고 충전 허용 상태를 확인했습니다."
                           : "심해 방전 안전 정책은 충전 차단을 거부했지만 물리 복구 확인이 완료되지 않아 재시도가 "
                             "필요합니다.");
        return true;
    }
    if (thermalLockoutShouldBlock()) {
        // The end time is set on entry, or when it is missing, and then kept. A lockout entered at
        // 12:00 still ends its minimum time counted from 12:00 when the gate runs again at 12:05;
        // renewing it on each call would keep the lockout from ending.
        if (state != LimiterState::thermalLockout || !stateUntil) {
            stateUntil = afterSeconds(env_.clock->now(), thermalLockoutMinDuration);
        }
        state = LimiterState::thermalLockout;
        persistState();
        auto result = restoreChargingWithBatteryCLI();
        if (!result) result = restoreChargingWithSMCForInterlock(true);
        const bool complete = result->isComplete();
        if (complete) writeSignature("thermal-lockout");
        const std::string status = complete ? "success" : "partial";
        // When the restore path reports no separate limit write, battery_limit_write_ok takes the
        // value of commandOK.
        rememberApply(
            {{"status", status},
             {"fsm_state", rawValue(state)},
             {"operation", "thermal_lockout"},
             {"target_limit", 100},
             {"battery_percent", currentLevel},
             {"charging_allowed", true},
             {"safety_yield_active", true},
             {"battery_cli_command_ok", result->commandOK},
             {"physical_state_verified", result->physicalStateVerified},
             {"battery_limit_write_ok", result->batteryLimitWriteOK.value_or(result->commandOK)},
             {"charging_write_ok", result->physicalStateVerified},
             {"adapter_discharge_write_ok", result->physicalStateVerified},
             {"charge_indicator_write_ok", result->chargeIndicatorWriteOK},
             {"charge_indicator_policy", "system"},
             {"summary", complete ? "배터리 고온 인터록으로 충전 제어를 중단하고 기본 충전 상태와 표시등을 "
                                    "확인했습니다."
                                  : "배터리 고온 인터록은 활성화됐지만 기본 충전 물리 상태 또는 표시등 확인이 "
                                    "완료되지 않았습니다."}});
        recordDecision("battery.thermal_lockout", "battery_temp >= 45",
                       {{"battery_percent", currentLevel}, {"requested_limit", requestedLimit}},
                       "restore_vanilla_and_block_smc_writes", status,
                       complete ? "배터리 고온 인터록이 작동해 macOS 기본 충전 상태를 확인했습니다."
                                : "배터리 고온 인터록은 작동했지만 기본 충전 상태 확인이 완료되지 않아 재시도가 "
                                  "필요합니다.");
        return true;
    }
    // Nothing is written to the hardware here. In this record charging_allowed is a text, not a
    // Boolean as in the two above, so readers must accept both.
    if (state == LimiterState::appleOBCYield) {
        rememberApply(
            {{"status", "yield"},
             {"fsm_state", rawValue(state)},
             {"operation", "apple_obc_yield"},
             {"target_limit", requestedLimit},
             {"battery_percent", currentLevel},
             {"charging_allowed", "yield_to_apple_obc"},
             {"summary", "Apple OBC가 충전 제어를 덮어쓴 것으로 감지되어 일시적으로 SMC 쓰기를 중단했습니다."}});
        return true;
    }
    return false;
}

// Uses two thresholds so that the lockout does not flicker: one reading at the enter value starts
// it, but ending it needs the minimum time passed and all readings at or below the exit value. It
// is more than a query, since it calls enterNormalState when the lockout ends.
bool ChargeLimiter::thermalLockoutShouldBlock() {
    std::vector<double> values;
    if (env_.batteryStatus) {
        for (double value : env_.batteryStatus->batteryTemperatures()) {
            // A NaN would fail the exit comparison and hold the lockout, and a positive infinity
            // would start one.
            if (std::isfinite(value)) values.push_back(value);
        }
    }
    if (state != LimiterState::thermalLockout) {
        for (double value : values) {
            if (value >= thermalLockoutEnterCelsius) return true;
        }
        return false;
    }
    // No readings count as not cool, so losing the sensors during a lockout prolongs it; outside a
    // lockout they do not start one.
    bool cool = !values.empty();
    for (double value : values) cool = cool && value <= thermalLockoutExitCelsius;
    // Without an end time the lockout goes on, and handleInterlockGate then sets a fresh one.
    if (!stateUntil) return true;
    if (env_.clock->now() >= *stateUntil && cool) {
        enterNormalState();
        return false;
    }
    return true;
}

// The writes do not depend on each other: a failed charging write still lets the discharge and
// limit writes be tried. Without an SMC they all count as failed. Polling starts only after all
// writes succeed, and the indicator is touched only once the physical state is confirmed.
SafetyRestoreResult ChargeLimiter::restoreChargingWithSMCForInterlock(bool resetBatteryLimit) {
    SMCControlling* smc = currentSMC();
    const bool chargingOK = smc && smc->setChargingEnabled(true);
    const bool dischargeOK = smc && smc->setAdapterDischargeEnabled(false);
    SafetyRestoreResult result;
    bool limitOK = true;
    if (resetBatteryLimit) {
        limitOK = smc && smc->setBatteryChargeLimit(100);
        result.batteryLimitWriteOK = limitOK;
    }
    result.commandOK = chargingOK && dischargeOK && limitOK;
    if (!result.commandOK) return result;
    result.physicalStateVerified = vanillaPoll();
    if (!result.physicalStateVerified) return result;
    result.chargeIndicatorWriteOK = applyChargeIndicator(false, false);
    return result;
}

// Reads charging back two seconds after a write and yields on a mismatch: expected true and read
// false starts the yield, while an unreadable value changes nothing.
void ChargeLimiter::scheduleOBCVerification(bool expectedChargingEnabled, int limit, bool safetyDrain) {
    if (smokeMode() || !env_.runAfter) return;
    // The weak pointer keeps a waiting task from prolonging the limiter's life. The liveness mutex
    // stays held to the end of the task, and operationLock is taken inside it; nesting them the
    // other way round elsewhere could deadlock.
    std::weak_ptr<Liveness> weak = liveness_;
    env_.runAfter(2.0, [weak, expectedChargingEnabled, limit, safetyDrain] {
        auto liveness = weak.lock();
        if (!liveness) return;
        std::lock_guard alive(liveness->mutex);
        ChargeLimiter* self = liveness->limiter;
        if (!self) return;
        std::lock_guard operation(self->operationLock);
        SMCControlling* smc = self->currentSMC();
        const auto actual = smc ? smc->readChargingEnabled() : std::nullopt;
        if (!actual || *actual == expectedChargingEnabled) return;
        self->stateUntil = afterSeconds(self->env_.clock->now(), self->obcYieldDuration);
        self->state = LimiterState::appleOBCYield;
        self->persistState();
        // Replaces the command's signature, which no longer describes what the hardware does.
        self->writeSignature("apple-obc-yield");
        self->rememberApply({{"status", "yield"},
                             {"fsm_state", rawValue(self->state)},
                             {"operation", "apple_obc_yield"},
                             {"target_limit", limit},
                             {"charging_expected", expectedChargingEnabled},
                             {"charging_actual", *actual},
                             {"safety_drain_active", safetyDrain},
                             {"summary",
                              "Apple OBC가 Quillmar 충전 제어를 덮어쓴 것으로 감지되어 1시간 동안 SMC 쓰기를 "
                              "중단합니다."}});
        self->recordDecision(
            "battery.apple_obc_yield", "charging_readback_mismatch_after_2s",
            {{"expected_charging", expectedChargingEnabled},
             {"actual_charging", *actual},
             {"limit", limit},
             {"safety_drain", safetyDrain}},
            "backoff_smc_writes_for_1h", "yield",
            "battery CLI 충전 상태 적용 후 Apple OBC 덮어쓰기가 감지되어 ChargeLimiter가 1시간 Backoff에 "
            "들어갔습니다.");
    });
}

// Only the yield ends by time alone; a thermal lockout also needs cool readings and is ended in
// thermalLockoutShouldBlock.
void ChargeLimiter::expireStateIfNeeded() {
    if (stateUntil && env_.clock->now() >= *stateUntil && state == LimiterState::appleOBCYield) enterNormalState();
}

void ChargeLimiter::persistState() {
    if (smokeMode() || !env_.defaults) return;
    nlohmann::json stored{{"state", rawValue(state)}};
    if (stateUntil) {
        // Stored as seconds since the wall clock's epoch, which keeps its meaning across a
        // restart, unlike an uptime.
        stored["until"] = std::chrono::duration<double>(stateUntil->time_since_epoch()).count();
    }
    env_.defaults->setValue(persistenceKey, stored);
}

// A missing or malformed entry, or an unknown state name, leaves the current state as it is. A
// lockout stored without a numeric end time still blocks and gets a new end at the next gate call.
void ChargeLimiter::restoreState() {
    if (!env_.defaults) return;
    auto stored = env_.defaults->dictionary(persistenceKey);
    if (!stored || !stored->is_object() || stored->empty()) return;
    auto raw = stored->find("state");
    if (raw == stored->end() || !raw->is_string()) return;
    auto restored = limiterState(raw->get<std::string>());
    if (!restored) return;
    state = *restored;
    if (auto until = stored->find("until"); until != stored->end() && until->is_number()) {
        stateUntil = afterSeconds(WallTime{}, until->get<double>());
    }
    // Ends a yield whose time ran out while the daemon was down.
    expireStateIfNeeded();
}

}  // namespace quillmar::hardware
