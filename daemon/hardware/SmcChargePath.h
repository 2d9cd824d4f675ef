#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "daemon/hardware/ChargeHysteresis.h"
#include "daemon/hardware/ChargeLimitRequest.h"
#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterLedger.h"
#include "daemon/hardware/ChargeLimiterLog.h"
#include "daemon/hardware/ChargeSMCAccess.h"
#include "daemon/hardware/ChargeSwitches.h"
#include "daemon/hardware/SafetyRestoreResult.h"
#include "daemon/hardware/SafetyStates.h"

namespace quillmar::hardware {

// The charge limiter's path on the self-test's replacement SMC: the charge limit, charging
// and adapter discharge written directly, with the limiter's own hysteresis. Used only under
// the limiter's operation lock.
class SmcChargePath {
public:
    // Asks for the delayed check that the system kept the charging state just written.
    using ScheduleReadbackCheck = std::function<void(int limit, const ChargeSwitches& expected)>;

    struct Parts {
        ChargeLimiterLedger& ledger;
        SafetyStates& safety;
        ChargeHysteresis& hysteresis;
        const ChargeSMCAccess& smc;
    };

    SmcChargePath(const ChargeLimiterEnvironment& environment, Parts parts,
                  ScheduleReadbackCheck scheduleReadbackCheck);

    // Writes limit, charging and adapter discharge, then the indicator; a repeat of the last
    // fully written command is only verified and the indicator written again.
    bool enable(const ChargeLimitRequest& request, int currentLevel);
    // Limit 100, charging on, no adapter discharge, the system's indicator.
    bool disable(bool force);
    // For a safety state: charging on and no adapter discharge (and the limit 100 with
    // `resetBatteryLimit`), read back within a second, then the indicator.
    SafetyRestoreResult restoreChargingForInterlock(bool resetBatteryLimit);

private:
    // Whether the charge limit is the kernel's threshold, which stops charging by itself.
    bool kernelThresholds() const;

    const ChargeLimiterEnvironment& env_;
    Parts parts_;
    // A limit the machine refused, with its reason: not written again while it says the same.
    std::optional<std::pair<int, std::string>> refusedLimit_;
    ScheduleReadbackCheck scheduleReadbackCheck_;
    ChargeLimiterLog log_;
};

}  // namespace quillmar::hardware
