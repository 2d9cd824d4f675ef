#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/ChargeHysteresis.h"
#include "daemon/hardware/ChargeLimitRequest.h"
#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterLedger.h"
#include "daemon/hardware/ChargeLimiterLog.h"
#include "daemon/hardware/ChargeLimiterTestHooks.h"
#include "daemon/hardware/ChargeSMCAccess.h"
#include "daemon/hardware/ChargeSwitches.h"
#include "daemon/hardware/HelperFailureIncidents.h"
#include "daemon/hardware/HelperProcesses.h"
#include "daemon/hardware/SafetyRestoreResult.h"
#include "daemon/hardware/SafetyStates.h"

namespace quillmar::hardware {

// The charge limiter's path on a Mac: the installed `battery` tool holds the charge as the
// console user, the SMC is only read to verify it (and written directly only to restore
// the system's state when stopping the tool fails). Used only under the limiter's
// operation lock.
class BatteryToolPath {
public:
    struct Parts {
        HelperProcesses& processes;
        HelperFailureIncidents& incidents;
        ChargeLimiterLedger& ledger;
        SafetyStates& safety;
        ChargeHysteresis& hysteresis;
        const ChargeSMCAccess& smc;
    };

    // Where the tool may be installed, in the order they are tried.
    static const std::vector<std::string>& candidates();

    BatteryToolPath(const ChargeLimiterEnvironment& environment, const ChargeLimiterTestHooks& hooks, Parts parts);

    // The tool to run: the self-test's path when set, else the first candidate that is
    // executable and that nobody but root can have changed.
    std::optional<std::string> installedBatteryPath() const;
    // `maintain` with the limit (and "--force-discharge" for a safety drain), verified by the
    // read-back within a second. A repeat of the last verified command is only verified.
    // False without a tool or a console user; the caller then records the tool unavailable.
    bool apply(const ChargeLimitRequest& request, int currentLevel);
    // `maintain stop`, verified by the read-back; when the tool fails, the SMC is written back
    // to the system's state directly.
    bool disable(bool force);
    void rememberUnavailable(const ChargeLimitRequest& request, int currentLevel);
    // For a safety state: `adapter on` and `charging on`, verified. Absent on the self-test's
    // replacement SMC, whose restore is the SMC path's.
    std::optional<SafetyRestoreResult> restoreCharging();

private:
    bool toolIsTrusted(const std::string& macPath) const;
    bool replacementSMCInUse() const;
    bool stateIsHealthy(const ChargeSwitches& expected);
    bool startMaintainer(const std::string& tool, const std::string& user, int target, bool forceDischarge);
    bool runToolCommand(const std::string& tool, const std::vector<std::string>& arguments);
    // The command through the test's runner; a failure is recorded as an incident with `failureSummary`.
    bool runOverride(const std::string& tool, const std::vector<std::string>& arguments, const char* failureSummary);
    SafetyRestoreResult restoreVanillaDirectlyAfterHelperFailure(const std::optional<std::string>& home);
    void closeIncident();

    const ChargeLimiterEnvironment& env_;
    const ChargeLimiterTestHooks& hooks_;
    Parts parts_;
    ChargeLimiterLog log_;
};

}  // namespace quillmar::hardware
