#pragma once

#include <functional>
#include <optional>
#include <string>

#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterLedger.h"
#include "daemon/hardware/ChargeLimiterLog.h"
#include "daemon/hardware/ChargeSwitches.h"
#include "daemon/hardware/LimiterState.h"
#include "daemon/hardware/SafetyRestoreResult.h"

namespace quillmar::hardware {

// The charge limiter's safety states and the gate in front of every enable: deep-discharge
// recovery, thermal lockout and the yield to the system's optimised charging. Each
// transition is stored at once in the limiter's defaults (the self-test's are in its private
// folder), so that a daemon restart resumes the same state and end time. Used only under the
// limiter's operation lock.
class SafetyStates {
public:
    using WallTime = platform::Clock::WallTime;
    // Hands charging back to the system for a safety state; `resetBatteryLimit` also puts the
    // firmware limit back to 100 %.
    using RestoreCharging = std::function<SafetyRestoreResult(bool resetBatteryLimit)>;

    static constexpr const char* kPersistenceKey = "com.quillmar.chargeLimiter.state.v1";
    static constexpr double kThermalLockoutEnterCelsius = 45.0;
    static constexpr double kThermalLockoutExitCelsius = 35.0;
    static constexpr double kThermalLockoutMinDuration = 600.0;
    static constexpr double kOBCYieldDuration = 3600.0;

    // Takes up the state a previous daemon run stored.
    SafetyStates(const ChargeLimiterEnvironment& environment, ChargeLimiterLedger& ledger);

    LimiterState state() const { return state_; }
    std::string stateName() const { return limiterStateName(state_); }
    std::optional<WallTime> until() const { return stateUntil_; }

    // Normal again, stored at once.
    void enterNormal();
    // Normal without an end time, nothing stored (the self-test's reset).
    void forget();
    // Before an enable: when a safety state takes over, charging goes back to the system
    // through `restore`, the apply record and the decision event are written, and the answer
    // is true; the user's limit then does not apply.
    bool gate(int currentLevel, int requestedLimit, const RestoreCharging& restore);
    // The system overrode the charging state the limiter wrote: stop writing for an hour.
    void yieldToOptimisedCharging(int limit, const ChargeSwitches& expected, bool chargingActual);

    struct HandBack;

private:
    void handBack(const HandBack& kind, int currentLevel, int requestedLimit, const RestoreCharging& restore);
    bool thermalLockoutShouldBlock();
    void expireIfNeeded();
    void persist();
    void restore();

    const ChargeLimiterEnvironment& env_;
    ChargeLimiterLedger& ledger_;
    ChargeLimiterLog log_;
    LimiterState state_ = LimiterState::normal;
    std::optional<WallTime> stateUntil_;
};

}  // namespace quillmar::hardware
