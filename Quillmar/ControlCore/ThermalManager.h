#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"
#include "Quillmar/ControlCore/BoundedBackoffState.h"
#include "Quillmar/ControlCore/CoalescingGenerationState.h"
#include "Quillmar/ControlCore/DaemonCanonicalSettingsFetchResult.h"
#include "Quillmar/ControlCore/DaemonStatus.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/HistoryDataPoint.h"
#include "Quillmar/ControlCore/LLMState.h"
#include "Quillmar/ControlCore/MacOSFanCurveSummary.h"
#include "Quillmar/ControlCore/ObservedMacOSFanPoint.h"
#include "Quillmar/ControlCore/Published.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/ControlCore/SleepRuntimeApplyResult.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "platform/core/Clock.h"
#include "platform/core/RepeatingTimer.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::controlcore {

// Held by pointer so that this header stays free of the throttle's own (whose member names
// clash with Qt's keyword macros in the pages that include both).
class ThrottleManagerSwift;

// The app's one observable state object. Pages read its published properties and write the
// user's choices into them; it keeps them in the defaults, in step with the daemon's canonical
// settings, and turns them into daemon commands and keep-awake work. It also runs the
// heartbeat that holds the daemon's app lease and the once-a-second monitoring loop.
//
// All state lives on the main queue: the published properties, the plain fields and every
// method unless its comment says otherwise. Daemon exchanges and sensor reads run on the
// environment's other queues and hand their results back to the main queue, where a
// generation number or a signature decides whether a late answer still applies.
class ThermalManager {
public:
    using WallTime = platform::Clock::WallTime;
    using Completion = std::function<void(bool accepted)>;

    // Creation restores the stored settings, then starts the heartbeat, the monitoring loop
    // and the start-up refresh.
    explicit ThermalManager(ThermalManagerEnvironment environment);
    ~ThermalManager();

    ThermalManager(const ThermalManager&) = delete;
    ThermalManager& operator=(const ThermalManager&) = delete;

    // The app's manager, created on first use with the production environment.
    static ThermalManager& shared();

    // ---------------------------------------------------------------------------------------
    // Published properties. Those with a defaults key are written on every assignment.
    Published<LLMState> llmState{LLMState::idle};
    Published<double> cpuTemperature{45.0};
    Published<double> gpuTemperature{40.0};
    Published<double> vramTemperature{40.0};
    Published<std::int64_t> currentFanRPM{0};
    Published<std::int64_t> fan0RPM{0};
    Published<std::int64_t> fan1RPM{0};
    Published<std::vector<SensorReading>> allSensors{{}};
    Published<std::vector<HistoryDataPoint>> historyData{{}};
    Published<std::vector<ObservedMacOSFanPoint>> macOSFanCurveSamples{{}};
    Published<MacOSFanCurveSummary> macOSFanCurveSummary{MacOSFanCurveSummary::empty()};
    Published<std::int64_t> detectedFanMaxRPM{6000};
    Published<double> targetFanPercent{0};
    Published<bool> daemonAvailable{false};
    Published<std::string> daemonStatusText{"Not checked"};
    Published<std::optional<WallTime>> runtimeLastCheckedAt{std::nullopt};
    Published<bool> accessibilityTrusted{false};
    Published<bool> automationPermissionRequested{false};
    Published<bool> automationAuthorized{false};
    Published<std::string> automationStatusText{"Not checked"};
    Published<FanMode> fanMode{FanMode::automatic};                    // "fanMode"
    Published<bool> batteryLimitEnabled{true};                         // "batteryLimitEnabled"
    Published<bool> darkKeepAliveEnabled{false};                       // prevent sleep in effect
    Published<std::int64_t> darkKeepAliveMode{1};                      // "darkKeepAliveMode"
    Published<bool> displayKeepAliveEnabled{false};                    // "displayKeepAliveEnabled"
    Published<bool> lockOnLidOpenEnabled{false};                       // safety lock in effect
    Published<bool> smartAppPresetEnabled{false};                      // "smartAppPresetEnabled"
    Published<bool> appNapSuppressionEnabled{false};                   // "appNapSuppressionEnabled"
    Published<std::string> selectedLanguage{"en"};                     // "selectedLanguage"
    Published<bool> virtualDisplayEnabled{false};                      // virtual clamshell in effect
    Published<std::int64_t> sleepBatteryCutoffPercent{50};             // "sleepBatteryCutoffPercent"
    Published<std::int64_t> virtualClamshellBatteryCutoffPercent{50};  // "virtualClamshellBatteryCutoffPercent"
    Published<std::int64_t> chargeLimit{80};                           // "chargeLimit"
    Published<double> batteryTemperature{30.0};
    Published<bool> chargeProtectorEnabled{true};                                   // "chargeProtectorEnabled"
    Published<std::int64_t> chargeProtectorDropPercent{5};                          // pinned to 5, not stored
    Published<bool> safetyDrainEnabled{false};                                      // "safetyDrainEnabled"
    Published<std::optional<std::int64_t>> safetyDrainTargetPercent{std::nullopt};  // absent: key removed
    Published<bool> heatProtectionEnabled{true};                                    // "heatProtectionEnabled"
    Published<double> maxBatteryTemp{35.0};                                         // "maxBatteryTemp"
    Published<std::string> currentProfile{"Balanced"};
    Published<fancurve::FanCurveSettings> currentCurve{fancurve::FanCurveSettings::defaultBalanced()};
    Published<fancurve::FanCurveSettings> currentCurveRight{fancurve::FanCurveSettings::defaultBalanced()};
    Published<bool> isUnifiedFanControl{true};  // "isUnifiedFanControl"
    Published<std::int64_t> selectedFanIndex{0};
    Published<std::vector<fancurve::FanCurveSettings>> savedPresets{{}};
    Published<double> manualFanSpeed{2500.0};                 // "manualFanSpeed"
    Published<bool> useFahrenheit{false};                     // "useFahrenheit"
    Published<bool> userIntendedDarkKeepAliveEnabled{false};  // "darkKeepAliveUserIntentEnabled"

    // Snaps a battery cut-off onto 20, 30 … 80; halfway goes to the lower step.
    static std::int64_t normalizedBatteryInterlockPercent(std::int64_t percent);

    // ---------------------------------------------------------------------------------------
    // Canonical settings sync with the daemon.
    void reconcileDaemonCanonicalUserSettings(const std::string& reason);
    // For each new hardware profile; nothing while the store holds the placeholder.
    void reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason);
    void beginDaemonCanonicalSettingsRefresh(const std::string& reason, bool allowsRetryScheduling);
    // One blocking read; any thread.
    static DaemonCanonicalSettingsFetchResult fetchDaemonCanonicalSettings(DaemonClient& daemon);
    void applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                 const std::string& reason, bool allowsRetryScheduling);
    void scheduleDaemonCanonicalSettingsRetry(const std::string& reason);
    void probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason);
    void syncUserIntentFromDaemonSettings(const nlohmann::json& settings);
    static std::optional<fancurve::FanCurveSettings> fanCurveFromDaemonSettings(const nlohmann::json& curve);
    bool hasLegacyFanUserDefaults() const;
    bool hasLegacyBatteryUserDefaults() const;
    bool hasLegacySleepUserDefaults() const;
    void replayPendingLegacyFanMigration(const std::string& reason);
    void replayPendingLegacyBatteryMigration(const std::string& reason);
    void replayPendingLegacySleepMigration(const std::string& reason);
    void setSleepPreventionUserIntent(bool enabled, const std::string& reason);
    void setVirtualClamshellUserIntent(bool enabled, const std::string& reason);
    void setSafetyLockUserIntent(bool enabled, const std::string& reason);

    bool daemonCanonicalSettingsReady() const { return daemonCanonicalSettingsReady_; }
    bool daemonCanonicalSettingsExist() const { return daemonCanonicalSettingsExist_; }
    const BoundedBackoffState& canonicalSettingsRetryState() const { return canonicalSettingsRetryState_; }
    bool canonicalSettingsRetryPending() const { return canonicalSettingsRetryWorkItem_ != nullptr; }
    bool pendingLegacyFanMigration() const { return pendingLegacyFanMigration_; }
    bool pendingLegacyBatteryMigration() const { return pendingLegacyBatteryMigration_; }
    bool pendingLegacySleepMigration() const { return pendingLegacySleepMigration_; }
    bool userIntendedVirtualDisplayEnabled() const { return userIntendedVirtualDisplayEnabled_; }
    bool userIntendedLockOnLidOpenEnabled() const { return userIntendedLockOnLidOpenEnabled_; }

    // ---------------------------------------------------------------------------------------
    // Notifications. Any thread; the completion runs on the notification centre's thread
    // with whether the request was accepted, and not at all when the user switched
    // notifications off ("showNotifications" stored false).
    void sendNotification(const std::string& title, const std::string& body, Completion completion = {});
    // The same for one incident: it is announced through `gate` only when delivered.
    void sendNotification(const std::string& title, const std::string& body,
                          std::shared_ptr<BatteryHelperIncidentNotificationGate> gate, const std::string& incidentID);
    const std::shared_ptr<BatteryHelperIncidentNotificationGate>& batteryHelperIncidentNotificationGate() const {
        return batteryHelperIncidentNotificationGate_;
    }

    // ---------------------------------------------------------------------------------------
    // Computations.
    // The mean of the cached battery sensors, 30.0 without any. Any thread.
    double getBatteryTemperature() const;
    static double batteryTemperatureOf(const std::vector<SensorReading>& readings);
    // The hottest plausible sensor of a history point, with its name.
    static std::pair<double, std::string> macOSFanReferenceTemperature(const HistoryDataPoint& point);
    static double calculateInterpolatedFanPercent(double temp, const fancurve::FanCurveSettings& curve);
    void openSystemSettingsPane(const std::string& url) const;

    // ---------------------------------------------------------------------------------------
    // Applying configuration. The apply operations return true when they sent (or found the
    // configuration already confirmed) and then call the completion once on the main queue;
    // false means they refused and the completion is never called.
    bool applyBatteryConfigurationNow(const std::string& reason, Completion completion = {});
    bool applyFanConfigurationNow(const std::string& reason, Completion completion = {});
    // "BCLM 80", "RPM 3000", "F0Md 1" …: the key-style commands the throttle sends.
    void sendToDaemon(const std::string& command);
    // Hands fans, charging and sleep back to the system and stops the manager's work for good;
    // blocks for the exchange. True when the daemon confirmed it, now or before.
    bool resetRuntimeToVanilla(const std::string& reason);
    // "true|80|true|5|true|35|false|auto"; absent when the temperature cannot be rendered.
    std::optional<std::string> batteryConfigurationSignature() const;

    bool isRuntimeShuttingDown() const { return isRuntimeShuttingDown_; }
    bool hasResetRuntimeToVanilla() const { return hasResetRuntimeToVanilla_; }
    const std::optional<std::string>& lastBatteryConfigSignature() const { return lastBatteryConfigSignature_; }

    // ---------------------------------------------------------------------------------------
    // Daemon availability, heartbeat and permissions.
    void checkDaemonAvailability();
    void startAppHeartbeat();
    void refreshAutomationStatus();
    void openAccessibilitySettings();
    static std::string daemonStatusTextFor(const std::optional<DaemonStatus>& status);

    // Beats since the last slow-cycle step, 0…11. Heartbeat queue.
    int heartbeatTickCount() const { return heartbeatTickCount_; }

    // ---------------------------------------------------------------------------------------
    // Sleep runtime. Any thread: off the main queue the call moves there.
    void reconcileSleepRuntime(const std::string& reason);
    // The prevent-sleep toggle: records the intent, sends at once (superseding any send in
    // flight) and reports the daemon's verified answer on the main queue. Any thread.
    void applySleepPreventionUserRequest(bool enabled, std::function<void(const SleepRuntimeApplyResult&)> completion);
    // The low-battery rule of one feature: withheld below cut-off − 1 until above cut-off + 1,
    // allowed while external power was seen recently. Updates `lowBatteryFlag`; returns
    // whether the feature is allowed.
    static bool lowBatteryAllows(bool recentExternalPower, std::optional<std::int64_t> batteryPercent,
                                 std::int64_t cutoff, bool& lowBatteryFlag);
    static std::string sleepConfigurationSignature(bool sleepDisabled, std::int64_t cutoff);

    const std::optional<std::string>& lastSleepDaemonConfigSignature() const { return sleep_.lastSignature; }
    const std::optional<std::string>& sleepDaemonConfigInFlightSignature() const { return sleep_.inFlightSignature; }
    int sleepDaemonRetryAttempt() const { return sleep_.retryAttempt; }
    // On the manager's uptime clock.
    std::optional<platform::Clock::Duration> sleepDaemonRetryNotBefore() const { return sleep_.retryNotBefore; }
    bool sleepLowBatteryVanillaActive() const { return sleepLowBatteryVanillaActive_; }
    bool virtualClamshellLowBatteryVanillaActive() const { return virtualClamshellLowBatteryVanillaActive_; }

    // ---------------------------------------------------------------------------------------
    // Monitoring.
    void loadPresets();
    void loadActiveFanCurves();
    void startRealMonitoring();
    void refreshMacOSFanCurveAnalysis();

    int highTempDuration() const { return highTempDuration_; }
    const ThrottleManagerSwift& throttleManager() const { return *throttle_; }

private:
    using Duration = platform::Clock::Duration;
    using Weak = std::weak_ptr<ThermalManager*>;

    struct SleepDaemonBookkeeping {
        std::optional<std::string> lastSignature;
        std::optional<std::string> inFlightSignature;
        std::uint64_t generation = 0;
        std::optional<std::string> retrySignature;
        int retryAttempt = 0;
        std::optional<Duration> retryNotBefore;  // uptime
    };

    // Values one sensor refresh hands to the main queue.
    struct SensorSnapshot {
        double cpu = 45.0;
        double gpu = 40.0;
        double vram = 40.0;
        double battery = 30.0;
        std::int64_t fan0 = 0;
        std::int64_t fan1 = 0;
        std::vector<SensorReading> readings;
        LLMState llmState = LLMState::idle;
        std::vector<std::int64_t> pids;
    };

    // The model-process scan, touched only by the one sensor refresh running at a time.
    struct ProcessScanState {
        int llmCheckCounter = 0;
        std::vector<shared::LLMProcess> cachedProcesses;
    };

    // Creation.
    void installPersistence();
    void restoreStoredSettings();
    void startStartupRefresh();
    void persistCurve(const std::string& key, const fancurve::FanCurveSettings& curve);
    std::string startupLanguage() const;

    // Runs `work` with the manager when it still exists.
    template <class F>
    static void withManager(const Weak& weak, F&& work) {
        if (auto self = weak.lock()) work(**self);
    }
    Weak weak() const { return self_; }
    Duration uptime() const { return env_.mainQueue.clock().uptime(); }
    WallTime now() const { return env_.mainQueue.clock().now(); }
    void print(const std::string& line) const { env_.console.print(line); }

    // Canonical settings.
    void cancelCanonicalSettingsRetry();
    void clearCanonicalSettingsOnDaemonLoss();
    void showDaemonStateAfterRefusal(const std::string& reason);

    // Notifications.
    bool notificationsSwitchedOff() const;
    void postNotification(const std::string& title, const std::string& body, Completion completion);

    // Heartbeat and availability.
    void heartbeatTick();
    void reportBatteryHelperFailureIfNeeded(const nlohmann::json& reply);
    void applyDaemonAvailability(const std::optional<DaemonStatus>& status);
    void resetSleepDaemonBookkeeping();

    // Sleep runtime.
    void reconcileSleepRuntimeOnMain(const std::string& reason);
    void scheduleSleepRuntimeReconcile(const std::string& reason);
    void setSleepPreventionRuntimeEnabled(bool enabled, const std::string& reason);
    void setVirtualClamshellRuntimeEnabled(bool enabled, const std::string& reason);
    void setSafetyLockRuntimeEnabled(bool enabled, const std::string& reason);
    void handleReconcileAnswer(std::uint64_t generation, const std::string& signature, bool wanted,
                               const SleepRuntimeApplyResult& result);
    void recordVerifiedSleepRuntimeApply(const SleepRuntimeApplyResult& result, std::int64_t batteryCutoffPercent);
    void recordSleepDaemonApplyFailure(const std::string& signature);
    void applySleepPreventionUserRequestOnMain(bool enabled,
                                               std::function<void(const SleepRuntimeApplyResult&)> completion);
    void updateAppNapSuppression(bool suppress);
    void endAppNapActivity();

    // Monitoring.
    void monitoringTick();
    void applySensorSnapshot(const SensorSnapshot& snapshot);
    void recordMacOSFanCurveSample(const HistoryDataPoint& point);
    void enqueueFanAnalysis(std::optional<ObservedMacOSFanPoint> sample);
    void updateDisplayedFanTarget(double temp);
    void triggerSurvivalMode(double temp);
    std::int64_t readDetectedFanMaxRPM() const;

    ThermalManagerEnvironment env_;

    // Creation.
    bool isLoadingStoredConfiguration_ = true;
    bool userIntendedVirtualDisplayEnabled_ = false;
    bool userIntendedLockOnLidOpenEnabled_ = false;
    std::shared_ptr<BatteryHelperIncidentNotificationGate> batteryHelperIncidentNotificationGate_;

    // Canonical settings.
    bool daemonCanonicalSettingsReady_ = false;
    bool daemonCanonicalSettingsExist_ = false;
    CoalescingGenerationState canonicalSettingsRefreshState_;
    BoundedBackoffState canonicalSettingsRetryState_;
    std::shared_ptr<bool> canonicalSettingsRetryWorkItem_;  // setting the flag cancels it
    bool pendingLegacyFanMigration_ = false;
    bool pendingLegacyBatteryMigration_ = false;
    bool pendingLegacySleepMigration_ = false;
    bool legacyFanMigrationInFlight_ = false;
    bool legacyBatteryMigrationInFlight_ = false;

    // Applying and reset. Read by the heartbeat off the main queue, hence atomic.
    std::atomic<bool> isRuntimeShuttingDown_{false};
    bool hasResetRuntimeToVanilla_ = false;
    std::optional<std::string> lastBatteryConfigSignature_;

    // Heartbeat and availability.
    std::unique_ptr<platform::RepeatingTimer> heartbeatTimer_;
    std::atomic<int> heartbeatTickCount_{0};
    std::optional<bool> lastDaemonConnectionState_;

    // Sleep runtime.
    SleepDaemonBookkeeping sleep_;
    std::optional<Duration> lastExternalPowerSeenAt_;  // uptime
    bool sleepLowBatteryVanillaActive_ = false;
    bool virtualClamshellLowBatteryVanillaActive_ = false;
    std::shared_ptr<bool> sleepRuntimeReconcileWorkItem_;
    std::mutex appNapActivityLock_;
    std::optional<ProcessActivities::Token> appNapActivity_;

    // Monitoring.
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::vector<std::function<void()>> cancellables_;
    bool sensorRefreshPending_ = false;
    bool fanAnalysisPending_ = false;
    int highTempDuration_ = 0;
    std::shared_ptr<ProcessScanState> processScan_ = std::make_shared<ProcessScanState>();
    std::unique_ptr<ThrottleManagerSwift> throttle_;

    // Declared last: blocks queued for later hold this weakly and do nothing once it is gone.
    std::shared_ptr<ThermalManager*> self_;
};

}  // namespace quillmar::controlcore
