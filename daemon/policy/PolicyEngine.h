#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/MemoryPressureSnapshot.h"
#include "daemon/hardware/SSDHealthSnapshot.h"
#include "daemon/hardware/SensorReading.h"
#include "daemon/policy/BatteryConfigUpdate.h"
#include "daemon/policy/BatteryPolicyRestoreConfig.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/ConfigurationUpdateError.h"
#include "daemon/policy/FanTarget.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/store/QuillmarUserSettingsLoadResult.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"
#include "platform/smc/SMCFanRange.h"
#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/LLM/LLMState.h"

namespace quillmar::store {
class QuillmarUserSettingsStore;
}

namespace quillmar::policy {

class DeadManSwitch;
class InterlockEngine;

// The daemon's single control object: the user's fan, battery and sleep policy, the app
// lease, and the one-second safety tick that drives the fans while the app's lease holds and
// otherwise returns the hardware to the system's defaults. The tick and every socket command
// run on the runtime-control queue; the configuration lives behind the configuration queue.
// Lock order: runtime-control queue, then configuration queue, never the reverse.
class PolicyEngine {
public:
    static constexpr const char* kConfigQueueLabel = "com.quillmar.policyengine.config";
    static constexpr const char* kRuntimeControlQueueLabel = "com.quillmar.policyengine.runtime-control";

    struct SmartTargetConfig {
        std::map<std::string, double> targets;  // sensor key → target °C
    };
    struct SurvivalThrottlingConfig {
        bool enabled = false;
        double threshold = 95.0;
        double cooldownTarget = 85.0;
    };

    // A consistent copy of the configured policy that one tick works from.
    struct PolicySnapshot {
        bool fanPolicyEnabled = false;
        bool smartAppPresetEnabled = false;
        bool isUnifiedFanControl = true;
        fancurve::FanCurveSettings currentCurve;
        fancurve::FanCurveSettings currentCurveRight;
        std::string currentPresetName;
        SmartTargetConfig smartTargetConfig;
        SurvivalThrottlingConfig survivalThrottlingConfig;
        bool isBatteryLimitEnabled = false;
        int targetChargeLimit = 80;
        bool chargeProtectorEnabled = false;
        int chargeProtectorDropPercent = 5;
        bool safetyDrainEnabled = false;
        std::optional<int> safetyDrainTargetPercent;
        bool heatProtectionEnabled = false;
        double maxBatteryTemp = 35.0;
        bool systemSleepDisabledByQuillmar = false;
        bool systemSleepUserIntent = false;
        int sleepBatteryCutoffPercent = 30;
        std::int64_t batteryPolicyEpoch = 0;
    };

    enum class FanPolicyIntent { localModelBoost, configuredCurve, automatic };

    // Everything outside the engine it reads or drives. Operations that belong to neighbouring
    // parts of the engine (debug lease, low-battery hold, interlock application, battery
    // management, settings persistence) come in as hooks; an empty hook does nothing.
    struct Collaborators {
        CollisionArbitrator* arbitrator = nullptr;
        PolicyEventLog* eventLog = nullptr;
        DeadManSwitch* deadManSwitch = nullptr;
        const platform::Clock* clock = &platform::SystemClock::shared();
        const platform::ConsoleLog* console = &platform::ConsoleLog::standard();

        std::function<void()> refreshSensors;
        std::function<hardware::CPUSensorSnapshot(platform::Clock::WallTime)> readCPUSensorSnapshot;
        std::function<std::vector<hardware::SensorReading>()> readAllTemperatures;
        std::function<platform::SMCFanRange(int fanIndex)> fanRange;
        std::function<bool(int fanCount, bool cpuSensorVerified)> supportsSafeFanControl;
        std::function<hardware::MemoryPressureSnapshot()> readMemoryPressure;
        std::function<hardware::SSDHealthSnapshot()> readSSDHealth;
        std::function<hardware::BackendPowerSourceInfo()> readPowerSource;
        std::function<shared::LLMState()> classifyLLMState;
        std::function<bool()> hasBattery;
        std::function<bool(bool disabled)> setSystemSleepDisabled;
        std::function<bool(bool force)> disableChargeLimit;
        std::function<void(const std::string& severity, const std::string& title, const std::string& message)>
            enqueueSafeRestoreAlert;
        // Interlock readings and the charge limiter's enable side. A reading that failed is absent,
        // never a made-up value.
        std::function<int(int fanIndex)> readFanRPM;
        std::function<std::int64_t()> currentFanTargetRPM;           // highest manual target; 0 when automatic
        std::function<std::optional<double>()> readBatteryAmperage;  // amperes, negative while discharging
        std::function<std::optional<double>()> readDaemonMemoryMB;
        std::function<double()> currentRequestsPerSecond;
        std::function<bool(int limit, bool safetyDrain, bool force, bool holdCharging)> enableChargeLimit;
        const InterlockEngine* interlocks = nullptr;  // the shared rule set when null

        // Returns true when it expired the debug lease (the tick then ends).
        std::function<bool(PolicyEngine&)> expireDebugLeaseIfNeeded;
        // User settings: the production and the debug channel's stores; the debug one is used
        // while the debug app owns the runtime.
        store::QuillmarUserSettingsStore* settingsStore = nullptr;
        store::QuillmarUserSettingsStore* debugSettingsStore = nullptr;
        std::function<bool()> debugRuntimeOwnsHardware;
        std::function<std::optional<int>()> batteryPercentage;  // absent: unknown
        std::function<std::optional<bool>()> readSystemSleepDisabled;
        std::function<bool()> chargeVanillaReadbackIsVerified;
        // The charge limiter's apply generation and last apply record, read under its lock.
        std::function<std::pair<std::uint64_t, nlohmann::json>()> chargeApplyState;
    };

    PolicyEngine(std::unique_ptr<platform::DispatchQueue> configQueue,
                 std::unique_ptr<platform::DispatchQueue> runtimeControlQueue, Collaborators collaborators);
    ~PolicyEngine();

    static PolicyEngine& shared();

    // Starts the one-second tick; the first tick runs at once.
    void start();
    // One policy pass, on the runtime-control queue; the timer calls it, and so can a test.
    void tick();
    PolicySnapshot takeSnapshot();

    // Returns fans, charging and sleep to the system's defaults; true when all were verified.
    bool resetToVanilla(const std::string& reason, bool forceHardwareVerification,
                        bool restorePersistedSettingsAfterAuthenticatedHeartbeat);
    bool performVanillaHardwareRestore(const std::string& reason, const std::string& summary, bool enqueueAlert,
                                       bool forceChargeReset);
    void prepareForDaemonStartup();
    // --- Safety returns: low battery, interlock decisions, lapsed lease; setting normalisation
    // (PolicyEngineSafetyReturns.cpp).
    // True when the tick must end because the hardware is held at vanilla for a low battery.
    bool enforceLowBatteryVanillaIfNeeded(const PolicySnapshot& config, bool externalPowerConnected,
                                          platform::Clock::WallTime at);
    // True when the decision returned the hardware to vanilla (the tick then ends, so the
    // snapshot taken before it cannot drive the fans again).
    bool applyInterlockIfNeeded(double cpuTemp, const std::vector<hardware::SensorReading>& readings,
                                bool sensorFallbackActive, const hardware::MemoryPressureSnapshot& memory,
                                const PolicySnapshot& config, bool externalPowerConnected);
    // Returns the hardware to vanilla when anything is still under the engine's control.
    void resetToVanillaIfNeeded(const std::string& reason);
    static int normalizedSleepBatteryCutoff(int value);
    static std::optional<int> normalizedSafetyDrainTarget(const std::string& mode, std::optional<int> percent);

    // --- App lease, direct fan override and system sleep (PolicyEngineAppLease.cpp,
    // PolicyEngineSleep.cpp). The socket-facing ones refuse once shutdown has begun (false, or
    // an outcome with applied false).
    struct SleepRuntimeApplyOutcome {
        bool applied = false;
        bool requestedEnabled = false;
        bool effectiveEnabled = false;
        bool lowBatteryVanillaActive = false;
    };
    bool recordAppHeartbeat();
    void invalidateAppLeaseForRuntimeTransition();
    bool recordDirectFanOverrideForLease();
    bool clearDirectFanOverrideForLease();
    SleepRuntimeApplyOutcome updateSystemSleepDisabled(bool enabled, std::optional<int> batteryCutoffPercent,
                                                       bool persistUserIntent);

    // --- Battery policy (PolicyEngineBatteryPolicy.cpp): every fifth tick under a valid lease,
    // and at once after a battery configuration change.
    void manageBattery(const PolicySnapshot& config);
    bool handleOneTimeFullChargeIfNeeded();
    std::string powerOnlyState(const PolicySnapshot& snapshot, int currentLevel, bool oneTimeFullChargeActive);
    void recordBatteryDecision(const PolicySnapshot& config, const std::string& policyId, const std::string& trigger,
                               std::optional<int> currentLevel, std::optional<double> batteryTemp,
                               const std::string& action, const std::string& resultState, const std::string& summary);
    bool isCurrentBatterySnapshot(const PolicySnapshot& config);
    void runChargeProtector(const PolicySnapshot& config, int level, std::optional<double> batteryTemp);
    static constexpr double chargeProtectorMaxHoldDuration = 600.0;  // seconds
    // Mean of the "Battery" readings; absent without one (never a made-up cool battery).
    static std::optional<double> batteryTemperature(const std::vector<hardware::SensorReading>& readings);
    // Self-test hook (in-process only): stands in for a one-time full charge request.
    void setOneTimeFullChargeRestoreConfigForTesting(std::optional<BatteryPolicyRestoreConfig> config);
    // Production readings, limiter and interlocks for the battery, sleep and interlock hooks.
    static void installBatteryAndSleepCollaborators(Collaborators& collaborators);

    // Once shutdown has begun no tick or other mutating operation runs any more, so nothing
    // can take a fan back to manual after the final restore.
    void beginShutdown() { shutdownStarted_.store(true); }
    bool isShuttingDown() const { return shutdownStarted_.load(); }

    // Fan policy.
    bool applyFanPolicy(FanPolicyIntent intent, double temp, const std::vector<hardware::SensorReading>& readings,
                        const PolicySnapshot& config);
    bool applyConfiguredFanCurves(double temp, const std::vector<hardware::SensorReading>& readings,
                                  const PolicySnapshot& config);
    static double evaluateCurve(double temp, const fancurve::FanCurveSettings& curve);
    struct SmartTargetDemand {
        double percent = 0;
        double effectiveTemp = 0;
        std::optional<std::string> sensorKey;
    };
    static SmartTargetDemand smartTargetDemand(const std::vector<hardware::SensorReading>& readings,
                                               const PolicySnapshot& config);
    void updateSurvivalThrottlingIfNeeded(double temp, const PolicySnapshot& config);
    void applyHeatProtectionFanRamp(double batteryTemp, double targetTemp);
    void restoreFanControlAfterHeatProtection(const PolicySnapshot& config);
    std::vector<hardware::SensorReading> validSensorReadings();
    std::optional<int> validatedManualFanCount();
    static std::vector<FanTarget> fanTargets(int fanCount, int rpm);
    FanPolicyIntent fanIntent(const PolicySnapshot& config) const;

    // App lease: valid while less than appLeaseTimeout has passed since the last heartbeat.
    bool hasValidAppLease();
    void setLastAppHeartbeat(platform::Clock::WallTime at);

    // --- State readable by the neighbouring parts and tests.
    struct RuntimeState {
        std::uint64_t tickCount = 0;
        bool lastFanPolicyEnabled = false;
        bool isSurvivalThrottlingActive = false;
        std::optional<double> smoothedLeftPercent;
        std::optional<double> smoothedRightPercent;
        shared::LLMState currentLLMState = shared::LLMState::idle;
        bool interlockBatteryActionThisTick = false;
        bool isHeatProtectionActive = false;
        bool batteryUnavailableLogged = false;
    };
    // Only on the runtime-control queue (or while nothing else runs, as in a test).
    RuntimeState& runtime() { return runtime_; }
    struct FallbackState {
        bool hardwareFallbackActive = false;
        std::optional<std::string> hardwareFallbackReason;
    };
    FallbackState fallbackState();
    // Changes the configured policy on the configuration queue, for the settings parts and
    // tests; refused (false) once shutdown has begun.
    bool updateConfiguration(const std::function<void(PolicySnapshot&)>& change);

    // --- User settings: persisted on every change, loaded at start, re-applied after a
    // return to defaults with a growing back-off (PolicyEngineSettingsPersistence.cpp).
    store::QuillmarUserSettingsLoadResult loadPersistedUserSettings(const std::string& reason, bool markLeaseAlive);
    // The reply of the settings reload; with applyRuntime the settings also go to the hardware.
    nlohmann::json reloadPersistedUserSettings(bool applyRuntime, const std::string& reason);
    void persistUserSettings(const std::string& reason);
    store::QuillmarUserSettings settingsFromSnapshot(const PolicySnapshot& config) const;
    static std::string runtimeRestoreSignature(const store::QuillmarUserSettingsLoadResult& result,
                                               const std::string& reason);
    struct RuntimeRestoreState {
        bool pending = false;
        std::optional<std::string> reason;
        std::optional<std::string> signature;
        int retryAttempt = 0;
        platform::Clock::WallTime nextAttemptAt{};  // the distant past
    };
    RuntimeRestoreState runtimeRestoreState();
    // Only while already running on the configuration queue.
    void clearPersistedRuntimeRestoreRetryLocked();
    void requestPersistedRuntimeRestoreLocked(const std::string& reason);
    void deferPersistedRuntimeRestoreRetryLocked(const std::string& reason, const std::string& signature,
                                                 platform::Clock::WallTime at);

    // --- Configuration updates from the socket and the power policy state
    // (PolicyEngineConfiguration.cpp). Each update renews the app lease; once shutdown has
    // begun they change nothing.
    void updateFanConfig(const std::string& mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                         const fancurve::FanCurveSettings& rightCurve, const std::optional<std::string>& presetName,
                         bool smartAppPreset);
    void updatePrimaryFanCurve(const fancurve::FanCurveSettings& curve);
    // Out-of-range values are refused whole: nothing is stored, persisted or applied.
    std::optional<ConfigurationUpdateError> updateBatteryConfig(const BatteryConfigUpdate& update);
    std::optional<ConfigurationUpdateError> requestOneTimeFullCharge(std::optional<int> restoreLimit);
    void updateSmartTargetConfig(const SmartTargetConfig& config);
    void updateSurvivalThrottlingConfig(const SurvivalThrottlingConfig& config);
    // The "quillmar_power_policy_state.v1" dictionary; changes nothing.
    nlohmann::json powerPolicyState();
    // Keeps safetyDrainAutoAboveTargetSince; takes the configuration queue itself.
    bool shouldActivateSafetyDrain(const PolicySnapshot& config, int currentLevel, platform::Clock::WallTime at);
    // Notes external power when connected; true within 300 s of the last sighting. Only while
    // already running on the configuration queue.
    bool updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at);
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullChargeRestoreConfig();

    // --- Self-test hooks (in-process only), each on the configuration queue.
    // `drop` is not used: the protector's drop is always 5.
    void setBatteryPolicyForTesting(bool enabled, int limit, bool chargeProtector, int drop, bool heat, double maxTemp,
                                    bool safetyDrain);
    void setChargeProtectorStateForTesting(bool armed, bool dropping,
                                           std::optional<platform::Clock::WallTime> startedAt);
    void setSystemSleepPolicyForTesting(bool enabled, int cutoff);
    struct BatteryRuntimeState {
        bool isChargeProtectorDropping = false;
        bool chargeProtectorArmedAtTarget = false;
        std::optional<platform::Clock::WallTime> chargeProtectorDropStartedAt;
        bool lowBatteryVanillaActive = false;
        std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt;
    };
    BatteryRuntimeState batteryRuntimeState();

    platform::DispatchQueue& configQueue() { return *configQueue_; }
    platform::DispatchQueue& runtimeControlQueue() { return *runtimeControlQueue_; }

private:
    void tickSystemEvidence(const hardware::MemoryPressureSnapshot& memory, const hardware::SSDHealthSnapshot& ssd);
    void tickLocalModelLoad(double cpuTemp);
    static bool externalPowerConnected(const hardware::BackendPowerSourceInfo& info);
    bool restoreFansToAuto();
    std::pair<std::int64_t, std::int64_t> fanSpeedRange(int fanIndex);
    platform::Clock::WallTime now() const { return collaborators_.clock->now(); }
    void print(const std::string& message) const;
    // User settings helpers (PolicyEngineSettingsPersistence.cpp, PolicyEngineConfiguration.cpp).
    store::QuillmarUserSettingsStore* currentSettingsStore() const;
    static bool isCurveFanMode(std::string mode);
    std::optional<nlohmann::json> holdRuntimeRestoreForLowBattery(const PolicySnapshot& config,
                                                                  const std::string& reason,
                                                                  const std::string& signature,
                                                                  platform::Clock::WallTime at);

    std::unique_ptr<platform::DispatchQueue> configQueue_;
    std::unique_ptr<platform::DispatchQueue> runtimeControlQueue_;
    Collaborators collaborators_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::atomic<bool> shutdownStarted_{false};

    // On the configuration queue.
    PolicySnapshot config_;
    FallbackState fallback_;
    bool isChargeProtectorDropping_ = false;
    bool chargeProtectorArmedAtTarget_ = false;
    std::optional<platform::Clock::WallTime> chargeProtectorDropStartedAt_;
    std::optional<platform::Clock::WallTime> safetyDrainAutoAboveTargetSince_;
    bool isSafetyDrainActivelyBlocking_ = false;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullChargeRestoreConfig_;
    bool directFanOverrideActive_ = false;
    bool lowBatteryVanillaActive_ = false;
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt_;
    platform::Clock::WallTime lastAppHeartbeat_{};  // the distant past
    double appLeaseTimeout_ = 15.0;
    RuntimeRestoreState persistedRuntimeRestore_;

    // On the runtime-control queue.
    RuntimeState runtime_;
};

}  // namespace quillmar::policy
