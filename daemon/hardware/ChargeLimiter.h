#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/BatteryHelperFailureIncidentState.h"
#include "daemon/hardware/BatterySandboxSMC.h"
#include "daemon/hardware/BoundedProcessResult.h"
#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/SafetyRestoreResult.h"

namespace quillmar::hardware {

class SMCControlling;

// The daemon's one owner of battery charging: holds the charge at the user's limit through
// the installed `battery` tool (or, for the self-test, a replacement SMC), hands charging back
// to the system, and lets the safety states override the limit.
//
// Lock order: `operationLock` before `lock`. `lock` is never held across an SMC call, a
// process run, a defaults write, an alert or an event-log write, and neither is re-entrant.
class ChargeLimiter {
public:
    enum class LimiterState { normal, thermalLockout, deepDischargeRecovery, appleOBCYield };
    enum class UnsupportedBatteryVanillaState { verifiedVanilla, unknownOrContradicted };
    using ApplyRecord = nlohmann::json;  // flat: text keys, text/integer/Boolean values
    using WallTime = platform::Clock::WallTime;

    struct PendingHelperFailure {
        std::string code;
        std::string summary;
    };

    explicit ChargeLimiter(ChargeLimiterEnvironment environment);
    ~ChargeLimiter();
    ChargeLimiter(const ChargeLimiter&) = delete;
    ChargeLimiter& operator=(const ChargeLimiter&) = delete;

    static ChargeLimiter& shared();

    static std::string rawValue(LimiterState state);
    static std::optional<LimiterState> limiterState(const std::string& rawValue);

    // --- Operations of the policy engine and the socket.
    bool enableLimit(int limit, bool safetyDrain, bool force, bool holdCharging);
    bool disableLimit(bool force);
    bool vanillaReadbackIsVerified();
    ApplyRecord lastApplyState();
    std::optional<nlohmann::json> helperFailureHeartbeatState();

    // --- Core and SMC path.
    bool batteryControlIsSupported();
    bool chargeDecisionShouldBlock(int currentLevel, int limit);
    bool applyChargeIndicator(bool safetyDrain, bool chargingBlocked);
    void rememberApply(ApplyRecord record);
    void rememberUnsupportedHardware(const std::string& operation);
    UnsupportedBatteryVanillaState unsupportedBatteryVanillaState();
    bool verifyUnsupportedBatteryVanillaState();
    bool currentApplySucceededOrSafetyYielded();

    // --- Battery tool path.
    std::optional<std::string> installedBatteryPath();
    bool applyBatteryCLIPath(int limit, int currentLevel, bool safetyDrain, bool force, bool holdCharging);
    bool disableBatteryCLIPath(bool force);
    bool batteryCLIStateIsHealthy(bool chargingBlocked, bool safetyDrain);
    bool startBatteryMaintainer(const std::string& batteryCmd, const std::string& user, int target,
                                bool forceDischarge);
    bool runBatteryCommand(const std::string& tool, const std::vector<std::string>& arguments);
    std::optional<SafetyRestoreResult> restoreChargingWithBatteryCLI();
    SafetyRestoreResult restoreVanillaDirectlyAfterHelperFailure(const std::optional<std::string>& home);
    void rememberBatteryCLIUnavailable(int limit, int currentLevel, bool safetyDrain, bool holdCharging);

    // --- Helper-failure incidents.
    void recordHelperFailure(const std::string& code, const std::string& summary);
    void retryHelperFailureAlertIfNeeded();
    void persistHelperFailureIncident();

    // --- Safety states.
    bool handleInterlockGate(int currentLevel, int requestedLimit);
    bool thermalLockoutShouldBlock();
    SafetyRestoreResult restoreChargingWithSMCForInterlock(bool resetBatteryLimit);
    void scheduleOBCVerification(bool expectedChargingEnabled, int limit, bool safetyDrain);
    void expireStateIfNeeded();
    void persistState();
    void restoreState();

    // --- Battery helper processes.
    BoundedProcessResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& standardInput, double timeout);
    bool runShortCommand(const std::string& executable, const std::vector<std::string>& arguments);
    std::optional<std::string> consoleUser();
    bool hasActiveBatteryWorkers();
    bool stopAllBatteryWorkers();
    void stopBatteryDischargeWorkers(const std::string& signal);
    void stopExistingMaintainer(const std::string& pidFile);
    void stopKnownBatteryPidFiles();
    void cleanupBatteryWorkersAfterHelperFailure(const std::optional<std::string>& home);

    // --- Self-test hooks (in-process only).
    void setSMCForTesting(std::shared_ptr<SMCControlling> smc);
    void resetSMCForTesting();
    void setBatteryControlSupportedForTesting(std::optional<bool> supported);
    void resetCommandStateForTesting();
    void resetHelperFailureIncidentTestingOverrides();
    void resetBatteryCommandRunnerForTesting();
    bool batteryHelperFailureVanillaFallbackSmokeForTesting(const std::shared_ptr<BatterySandboxSMC>& sandbox);
    bool batteryHelperTimeoutSmokeForTesting();

    // --- Tuning constants.
    const std::vector<std::string> batteryCandidates{"/usr/local/quillmar/battery", "/usr/local/bin/battery"};
    const int hysteresisMargin = 3;
    const double thermalLockoutEnterCelsius = 45.0;
    const double thermalLockoutExitCelsius = 35.0;
    const double thermalLockoutMinDuration = 600.0;
    const double obcYieldDuration = 3600.0;
    const std::string persistenceKey = "com.quillmar.chargeLimiter.state.v1";
    const std::string helperFailureIncidentPersistenceKey = "com.quillmar.chargeLimiter.helperFailureIncident.v1";
    const double batteryHelperTimeout = 2.0;
    const double shortCommandTimeout = 2.0;
    const double helperCleanupCommandTimeout = 0.5;
    const double helperTerminationGrace = 0.25;

    // --- State. Fields below `lock` are guarded by it; the hooks by `operationLock`.
    std::mutex lock;
    std::mutex operationLock;

    std::optional<std::string> lastCommandSignature;
    ApplyRecord lastApply;
    std::uint64_t applyGeneration = 0;
    std::optional<PendingHelperFailure> pendingHelperFailure;
    BatteryHelperFailureIncidentState helperFailureIncident;
    std::function<std::string()> helperFailureIncidentIDFactoryOverride;
    std::function<bool(const std::string& incidentID)> helperFailureAlertEnqueueOverride;

    LimiterState state = LimiterState::normal;
    std::optional<WallTime> stateUntil;
    std::optional<bool> lastChargeDecision;

    std::optional<std::string> batteryCommandOverride;
    std::optional<std::string> consoleUserOverride;
    std::optional<std::string> userHomeOverride;
    std::function<bool(const std::string& command, const std::vector<std::string>& arguments)> commandRunnerOverride;
    std::function<bool(std::uint8_t code)> chargeIndicatorWriterOverride;
    std::function<bool(bool chargingBlocked, bool safetyDrain)> batteryCLIStateOverride;
    bool forceBatteryCLIPathForTesting = false;
    std::optional<bool> batteryControlSupportOverride;
    std::shared_ptr<SMCControlling> smcOverride;

private:
    // Lets the delayed optimised-charging check find out whether the limiter still exists,
    // and keeps it alive until a running check has finished.
    struct Liveness {
        std::mutex mutex;
        ChargeLimiter* limiter = nullptr;
    };

    SMCControlling* currentSMC();
    bool smokeMode() const;
    void logLine(const std::string& message) const;
    void recordDecision(const std::string& policyId, const std::string& trigger, const nlohmann::json& inputs,
                        const std::string& action, const std::string& resultState, const std::string& summary);
    std::optional<std::string> readSignature();
    void writeSignature(std::optional<std::string> signature);
    std::uint64_t readGeneration();
    void clearIncident();
    void enterNormalState();
    std::optional<std::string> homeFolder(const std::string& user);
    std::optional<std::string> consoleUserHome();
    bool pollUntil(double seconds, const std::function<bool()>& verified);
    bool vanillaPoll();
    int batteryLevel();
    bool smcEnable(int limit, int level, bool safetyDrain, bool force, bool holdCharging);
    bool smcDisable(bool force);
    bool toolIsTrusted(const std::string& macPath) const;
    std::string resolvedToolPath(const std::string& tool) const;
    std::vector<std::string> workerPatterns(const std::vector<std::string>& suffixes) const;
    std::string cleanupPattern() const;
    std::optional<uid_t> consoleUserID();
    void recordToolRunFailure(const BoundedProcessResult& result, bool starting);

    ChargeLimiterEnvironment env_;
    std::shared_ptr<Liveness> liveness_;
};

}  // namespace quillmar::hardware
