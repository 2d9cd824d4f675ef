#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/BatteryHelperIncidentNotificationGate.h"
#include "Quillmar/ControlCore/CanonicalSettingsRetry.h"
#include "Quillmar/ControlCore/ConfigurationOutcome.h"
#include "Quillmar/ControlCore/DaemonCanonicalSettingsFetchResult.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HistoryDataPoint.h"
#include "Quillmar/ControlCore/PermissionsState.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/RuntimeLifecycle.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepRuntimeApplyResult.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::controlcore {

class CanonicalSettingsSync;
class ConfigurationApplier;
class DaemonClient;
class MonitoringLoop;
class SleepRuntime;
struct ThermalManagerEnvironment;

// The app's state, as the pages see it, and the operations that keep it in step with the
// daemon and the machine. Pages observe and change the per-feature state objects (fan(),
// batteryCare(), sleep(), preferences(), permissions(); sensors() and daemonConnection() are
// read-only); the manager keeps the user's choices in the defaults, in step with the daemon's
// canonical settings, and turns them into daemon commands and keep-awake work. It also runs
// the heartbeat that holds the daemon's app lease and the once-a-second monitoring loop.
//
// All state lives on the main queue: the state objects and every method unless its comment
// says otherwise. Daemon exchanges and sensor reads run on the environment's other queues and
// hand their results back to the main queue, where a generation number or a signature
// decides whether a late answer still applies.
class ThermalManager {
public:
    using Completion = std::function<void(bool accepted)>;
    using FanAnswerCompletion = std::function<void(const FanConfigurationAnswer&)>;

    // Creation restores the stored settings, then starts the heartbeat, the monitoring loop
    // and the start-up refresh.
    explicit ThermalManager(ThermalManagerEnvironment environment);
    ~ThermalManager();

    ThermalManager(const ThermalManager&) = delete;
    ThermalManager& operator=(const ThermalManager&) = delete;

    // The app's manager, created on first use with the production environment.
    static ThermalManager& shared();

    // ---------------------------------------------------------------------------------------
    // The state pages observe.
    FanState& fan() { return fan_; }
    const FanState& fan() const { return fan_; }
    BatteryCareState& batteryCare() { return batteryCare_; }
    const BatteryCareState& batteryCare() const { return batteryCare_; }
    SleepState& sleep() { return sleep_; }
    const SleepState& sleep() const { return sleep_; }
    PreferencesState& preferences() { return preferences_; }
    const PreferencesState& preferences() const { return preferences_; }
    PermissionsState& permissions() { return permissions_; }
    const PermissionsState& permissions() const { return permissions_; }
    const SensorState& sensors() const { return sensors_; }
    const DaemonConnectionState& daemonConnection() const { return connection_; }

    // Snaps a battery cut-off onto 20, 30 … 80; halfway goes to the lower step.
    static std::int64_t normalizedBatteryInterlockPercent(std::int64_t percent) {
        return SleepState::normalizedBatteryInterlockPercent(percent);
    }

    // ---------------------------------------------------------------------------------------
    // Canonical settings sync with the daemon.
    void reconcileDaemonCanonicalUserSettings(const std::string& reason);
    // For each new hardware profile; nothing while the store holds the placeholder.
    void reconcileHardwareCapabilitiesAfterRefresh(const std::string& reason);
    void beginDaemonCanonicalSettingsRefresh(const std::string& reason, CanonicalSettingsRetry retry);
    // One blocking read; any thread.
    static DaemonCanonicalSettingsFetchResult fetchDaemonCanonicalSettings(DaemonClient& daemon);
    void applyDaemonCanonicalSettingsFetchResult(const DaemonCanonicalSettingsFetchResult& result,
                                                 const std::string& reason, CanonicalSettingsRetry retry);
    void scheduleDaemonCanonicalSettingsRetry(const std::string& reason);
    void probeDaemonCanonicalSettingsAfterExhaustion(const std::string& reason);
    void syncUserIntentFromDaemonSettings(const nlohmann::json& settings);
    static std::optional<fancurve::FanCurveSettings> fanCurveFromDaemonSettings(const nlohmann::json& curve) {
        return FanState::fanCurveFromDaemonSettings(curve);
    }
    bool hasLegacyFanUserDefaults() const { return fan_.hasLegacyUserDefaults(); }
    bool hasLegacyBatteryUserDefaults() const { return batteryCare_.hasLegacyUserDefaults(); }
    bool hasLegacySleepUserDefaults() const { return sleep_.hasLegacyUserDefaults(); }
    void replayPendingLegacyFanMigration(const std::string& reason);
    void replayPendingLegacyBatteryMigration(const std::string& reason);
    void replayPendingLegacySleepMigration(const std::string& reason);
    // The sleep pages' intents; the callers reconcile the sleep runtime afterwards.
    void setSleepPreventionUserIntent(bool enabled, const std::string& reason);
    void setVirtualClamshellUserIntent(bool enabled, const std::string& reason);
    void setSafetyLockUserIntent(bool enabled, const std::string& reason);

    // ---------------------------------------------------------------------------------------
    // Notifications. Any thread; the completion runs on the notification centre's thread
    // with whether the request was accepted, and not at all when the user switched
    // notifications off ("showNotifications" stored false).
    void sendNotification(const std::string& title, const std::string& body, Completion completion = {});
    // The same for one incident: it is announced through `gate` only when delivered.
    void sendNotification(const std::string& title, const std::string& body,
                          std::shared_ptr<BatteryHelperIncidentNotificationGate> gate, const std::string& incidentID);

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
    // The battery configuration a user just set on a page: sent even when the daemon confirmed
    // the same one before, and `handler` hears exactly how the daemon took it.
    bool sendBatteryConfigurationNow(const std::string& reason, std::function<void(ConfigurationOutcome)> handler);
    // The fan page's apply: the same send with the page's preset name, handing over the
    // daemon's whole answer (its own words when it refused).
    bool applyFanConfigurationNow(const std::string& reason, const std::string& presetName,
                                  FanAnswerCompletion completion);
    // "BCLM 80", "RPM 3000", "F0Md 1" …: the key-style commands the throttle sends.
    void sendToDaemon(const std::string& command);
    // Hands fans, charging and sleep back to the system and stops the manager's work for good;
    // blocks for the exchange. True when the daemon confirmed it, now or before.
    bool resetRuntimeToVanilla(const std::string& reason);
    // The same without blocking: the exchange runs on the daemon queue and `completion` hears
    // the outcome on the main queue (at once when the reset happened before).
    void resetRuntimeToVanilla(const std::string& reason, Completion completion);
    // "true|80|true|5|true|35|false|auto"; absent when the temperature cannot be rendered.
    std::optional<std::string> batteryConfigurationSignature() const {
        return batteryCare_.configuration().signature();
    }

    bool isRuntimeShuttingDown() const { return lifecycle_.isShuttingDown(); }
    bool hasResetRuntimeToVanilla() const { return lifecycle_.hasReset(); }

    // ---------------------------------------------------------------------------------------
    // Daemon availability and permissions.
    void checkDaemonAvailability();
    void refreshAutomationStatus();
    void openAccessibilitySettings();

    // ---------------------------------------------------------------------------------------
    // Sleep runtime. Any thread: off the main queue the call moves there.
    void reconcileSleepRuntime(const std::string& reason);
    // The prevent-sleep toggle: records the intent, sends at once (superseding any send in
    // flight) and reports the daemon's verified answer on the main queue. Any thread.
    void applySleepPreventionUserRequest(bool enabled, std::function<void(const SleepRuntimeApplyResult&)> completion);

    // ---------------------------------------------------------------------------------------
    // Monitoring. Called by the fan page as well as by creation.
    void refreshMacOSFanCurveAnalysis();

    // ---------------------------------------------------------------------------------------
    // The manager's working parts, read-only: their bookkeeping, for diagnostics and tests.
    const CanonicalSettingsSync& canonicalSettings() const;
    const ConfigurationApplier& configurationApplier() const;
    const SleepRuntime& sleepRuntime() const;
    const MonitoringLoop& monitoring() const;

private:
    struct Parts;

    // Creation.
    void loadPresets();
    void loadActiveFanCurves();
    void startAppHeartbeat();
    void startRealMonitoring();
    void startStartupRefresh();
    void publishStartupRefresh();
    bool finishRuntimeReset(bool confirmed, const std::string& reason);

    // Held apart so that pages including this header do not compile every collaborator's.
    std::unique_ptr<ThermalManagerEnvironment> env_;
    RuntimeLifecycle lifecycle_;
    PermissionsState permissions_;
    SleepState sleep_;
    FanState fan_;
    BatteryCareState batteryCare_;
    PreferencesState preferences_;
    SensorState sensors_;
    DaemonConnectionState connection_;
    std::unique_ptr<Parts> parts_;

    base::WeakAnchor<ThermalManager> anchor_{this};  // last: queued blocks stop reaching this once it goes
};

}  // namespace quillmar::controlcore
