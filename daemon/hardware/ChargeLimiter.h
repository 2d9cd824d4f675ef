#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/hardware/BatteryHelperFailureIncidentState.h"
#include "daemon/hardware/BatterySandboxSMC.h"
#include "daemon/hardware/BatteryToolPath.h"
#include "daemon/hardware/ChargeHysteresis.h"
#include "daemon/hardware/ChargeLimitRequest.h"
#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterLedger.h"
#include "daemon/hardware/ChargeLimiterTestHooks.h"
#include "daemon/hardware/ChargeSMCAccess.h"
#include "daemon/hardware/HelperFailureIncidents.h"
#include "daemon/hardware/HelperProcesses.h"
#include "daemon/hardware/LimiterState.h"
#include "daemon/hardware/SafetyStates.h"
#include "daemon/hardware/SmcChargePath.h"

namespace quillmar::hardware {

// The owner of battery charging: holds the charge at the user's limit through the installed
// `battery` tool (or, for the self-test, a replacement SMC), hands charging back to the
// system, and lets the safety states override the limit.
//
// Lock order: the operation lock, held for a whole enable, disable, delayed charging check or
// hook change, before the ledger's lock. The ledger's lock is never held across an SMC call,
// a process run, a defaults write, an alert or an event-log write, and neither is re-entrant.
class ChargeLimiter {
public:
    using LimiterState = hardware::LimiterState;
    enum class UnsupportedBatteryVanillaState { verifiedVanilla, unknownOrContradicted };
    using ApplyRecord = ChargeLimiterLedger::ApplyRecord;
    using ApplyState = ChargeLimiterLedger::ApplyState;
    using WallTime = platform::Clock::WallTime;

    // `machineSMC` is the machine's SMC, used whenever no replacement is installed.
    ChargeLimiter(ChargeLimiterEnvironment environment, SMCControlling& machineSMC);
    ~ChargeLimiter();
    ChargeLimiter(const ChargeLimiter&) = delete;
    ChargeLimiter& operator=(const ChargeLimiter&) = delete;

    static std::string rawValue(LimiterState state);
    static std::optional<LimiterState> limiterState(const std::string& rawValue);

    // --- Operations of the policy engine and the socket.
    bool enableLimit(const ChargeLimitRequest& request);
    bool disableLimit(bool force);
    bool vanillaReadbackIsVerified();
    // The last apply record, read under the ledger's lock (never waits for an operation).
    ApplyRecord lastApplyState();
    // The last apply record together with the generation that published it.
    ApplyState lastApplyWithGeneration();
    std::optional<nlohmann::json> helperFailureHeartbeatState();
    bool batteryControlIsSupported();
    std::optional<std::string> installedBatteryPath();

    // Publishes an apply record (a helper failure not yet shown is folded in).
    void rememberApply(ApplyRecord record);
    // A failed, hung or unstartable battery helper: an incident, an alert, a pending error.
    void recordHelperFailure(const std::string& code, const std::string& summary);
    void persistHelperFailureIncident();

    // --- Self-test hooks (in-process only).
    enum class LastCommand { keep, forget };
    // What the tests and the self-test read back of the private state.
    struct Inspection {
        LimiterState state = LimiterState::normal;
        std::optional<WallTime> stateUntil;
        std::optional<std::string> lastCommandSignature;
        std::optional<bool> lastChargeDecision;  // true: the last decision allowed charging
    };

    void setSMCForTesting(std::shared_ptr<SMCControlling> smc);
    void resetSMCForTesting();
    void setBatteryControlSupportedForTesting(std::optional<bool> supported);
    void resetCommandStateForTesting();
    void resetHelperFailureIncidentTestingOverrides();
    void resetBatteryCommandRunnerForTesting();
    bool batteryHelperFailureVanillaFallbackSmokeForTesting(const std::shared_ptr<BatterySandboxSMC>& sandbox);
    // Changes the replacements under the operation lock; `forget` also drops the last command
    // signature so the next command is carried out in full.
    void changeTestHooks(const std::function<void(ChargeLimiterTestHooks&)>& change,
                         LastCommand lastCommand = LastCommand::keep);
    ChargeLimiterTestHooks testHooks();
    void setHelperFailureIncidentHooksForTesting(ChargeLimiterLedger::IncidentIDFactory idFactory,
                                                 ChargeLimiterLedger::AlertEnqueue alertEnqueue);
    BatteryHelperFailureIncidentState helperFailureIncidentForTesting();
    void setHelperFailureIncidentForTesting(BatteryHelperFailureIncidentState incident);
    Inspection inspectForTesting();

private:
    // The charge limit is the kernel's threshold, written in this process.
    bool kernelThresholdsInProcess() const;
    // Lets the delayed optimised-charging check find out whether the limiter still exists,
    // and keeps it alive until a running check has finished.
    struct Liveness {
        std::mutex mutex;
        ChargeLimiter* limiter = nullptr;
    };

    UnsupportedBatteryVanillaState unsupportedBatteryVanillaState();
    bool verifyUnsupportedBatteryVanillaState();
    void rememberUnsupportedHardware(const std::string& operation);
    int batteryLevel();
    SafetyRestoreResult restoreChargingForSafetyState(bool resetBatteryLimit);
    void scheduleOBCVerification(int limit, const ChargeSwitches& expected);

    ChargeLimiterEnvironment env_;
    std::mutex operationLock_;
    ChargeLimiterTestHooks hooks_;  // under operationLock_
    ChargeLimiterLedger ledger_;
    ChargeHysteresis hysteresis_;  // under operationLock_
    ChargeSMCAccess smc_;
    HelperProcesses processes_{env_, hooks_};
    SafetyStates safety_{env_, ledger_};  // under operationLock_
    HelperFailureIncidents incidents_{env_, ledger_};
    BatteryToolPath batteryTool_{env_, hooks_, {processes_, incidents_, ledger_, safety_, hysteresis_, smc_}};
    SmcChargePath smcPath_{
        env_, {ledger_, safety_, hysteresis_, smc_}, [this](int limit, const ChargeSwitches& expected) {
            scheduleOBCVerification(limit, expected);
        }};
    std::shared_ptr<Liveness> liveness_;
};

}  // namespace quillmar::hardware
