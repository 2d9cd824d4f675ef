#pragma once

// The app's composition, first stage: what AppComposition.cpp, AppCompositionParts.cpp and
// AppCompositionStart.cpp share of it. Nothing outside the composition includes this.
#include <memory>

#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/Dashboard/DaemonClientVanillaReset.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/KeepAwake/KeepAwakeModule.h"
#include "Quillmar/KeepAwake/QtShieldWindows.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/Sleep/PowerSourceMonitorBatteryReader.h"
#include "Quillmar/Settings/QtRecoveryAppLauncher.h"
#include "Quillmar/Settings/QtSettingsDesktop.h"
#include "Quillmar/Settings/ServiceUpdatePreparation.h"
#include "Quillmar/Shell/AppComposition.h"
#include "Quillmar/Shell/AppMachine.h"
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/DaemonClientRuntimeDaemon.h"
#include "Quillmar/Shell/DebugSettingsTransfer.h"
#include "Quillmar/Shell/InstanceLock.h"
#include "Quillmar/Shell/KeepAwakeSessionServices.h"
#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/QtActivitySystemEvents.h"
#include "Quillmar/Shell/QtDesktopServices.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "Quillmar/Shell/SavedSettingsRuntime.h"
#include "Quillmar/Shell/ShellLaunchAtLogin.h"
#include "Quillmar/Shell/UntrackedProcessActivities.h"
#include "Quillmar/Shell/UpdateHandover.h"
#include "Quillmar/Shell/WorkbenchKeyboardSettings.h"
#include "Quillmar/Telemetry/TelemetryModule.h"
#include "Quillmar/Update/UpdateModule.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/QueueFactory.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/WriteBehindDefaultsStore.h"
#include "platform/notifications/DesktopNotificationCenter.h"
#include "platform/security/KeychainSecretStore.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/LLM/LLMDetector.h"

namespace quillmar::shell {

// The admitted app's runtime: the second stage of the composition.
class AppComposition::SavedSettings final : public SavedSettingsRuntime {
public:
    explicit SavedSettings(AppComposition& composition) : composition_(composition) {}

    void startSavedSettingsRuntime() override;
    void resetRuntimeToVanilla(const std::string& reason, std::function<void(bool)> completion) override;

private:
    AppComposition& composition_;
    base::Subscription profileRefreshes_;
};

// The first stage, built in dependency order and destroyed in reverse, so nothing outlives what
// it uses. Each queue is declared after everything its work reaches and before whoever hands it
// work, so at exit it stops (finishing what it runs) while all that still exists: a queue that
// outlived the daemon client would wait for it forever.
struct AppComposition::Parts {
    Parts(AppComposition& composition, const platform::HostRoot& root, platform::DispatchQueue& mainQueue);

    platform::SystemClock clock;
    platform::SerialQueueFactory queues;
    AppMachine machine;

    // The app's defaults, read once here and written behind on their own queue, so that a
    // setting the interface changes (many times a second, during a drag) costs its thread no
    // disk write.
    platform::FileDefaultsStore defaultsFile;
    platform::WriteBehindDefaultsStore defaults;
    platform::SerialQueue defaultsWrites{"com.quillmar.ui.defaults-writes"};

    // State and the daemon. The client's lanes stop before it goes, and after every queue whose
    // work calls it; work that only talks to the daemon (the profile refresh, the state object's
    // exchanges and its heartbeat) runs on them rather than on a thread that would wait for them.
    controlcore::AppNotificationCenter notifications;
    controlcore::DaemonClient daemonClient;
    platform::SerialQueue daemonCommandLane{std::string(controlcore::DaemonClient::commandLaneLabel)};
    platform::SerialQueue daemonHeartbeatLane{std::string(controlcore::DaemonClient::heartbeatLaneLabel)};
    controlcore::HardwareCapabilityStore capabilityStore;
    platform::SerialQueue evidenceQueue{"com.quillmar.only-power-policy-evidence"};
    controlcore::OnlyPowerPolicyEvidenceRecorder evidenceRecorder;
    controlcore::MacOSFanCurveLog fanCurveLog;
    const fanpage::FanPresetStore presetStore;
    platform::DesktopNotificationCenter desktopNotifications;
    shared::LLMDetector llmDetector;
    UntrackedProcessActivities activities;
    QtDesktopServices desktop;

    // The keep-awake runtime on the desktop session's services.
    KeepAwakeSessionServices session;
    power::QtShieldWindows shieldWindows;
    power::KeepAwakeModule keepAwake;
    power::PowerSourceMonitorBatteryReader sleepBattery;

    // The state object's queues (it lives in the runtime, which goes first).
    platform::SerialQueue sensorQueue{"com.quillmar.ui.thermal-manager.sensors"};
    platform::SerialQueue powerQueue{"com.quillmar.ui.thermal-manager.power"};
    platform::SerialQueue fanAnalysisQueue{"com.fernhollow.quillmar.fan-analysis"};

    // The battery history the power and sleep pages share.
    platform::SerialQueue telemetryQueue{std::string(power::BatteryTelemetryLog::queueLabel)};
    power::BatteryTelemetryLog batteryTelemetry;

    // The start: one copy per user and channel, admitted by the daemon.
    InstanceLock instanceLock;
    RuntimeConflictReporter conflicts;
    // The dashboard's reset to the system's defaults, on the daemon client's command lane.
    dashboard::DaemonClientVanillaReset dashboardReset;
    DaemonClientRuntimeDaemon runtimeDaemon;
    WorkbenchKeyboardSettings keyboard;
    SavedSettings savedSettingsRuntime;
    ProcProductionCopies productionCopies;
    platform::SerialQueue launchWatchQueue{"com.quillmar.ui.production-launch-watch"};
    std::unique_ptr<ProductionLaunchWatcher> productionLaunches;  // the debug copy's only

    // App updates, and the settings page's links to them, the recovery app and the desktop.
    platform::SystemVersionPlist systemVersion;
    settings::UpdateModule updates;
    settings::ServiceUpdatePreparation updatePreparation;
    settings::QtRecoveryAppLauncher recoveryApp;
    settings::QtSettingsDesktop settingsDesktop;
    ShellLaunchAtLogin launchAtLogin;
    platform::SerialQueue launchAtLoginQueue{"com.quillmar.ui.launch-at-login-repair"};  // ends before it

    // Usage telemetry, with the account's token in the user's own keychain.
    platform::KeychainSecretStore userKeychain;
    QtActivitySystemEvents activitySystemEvents;
    settings::TelemetryModule telemetry;

    // The debug app's domain, where the production app finds the settings it hands over.
    std::unique_ptr<platform::FileDefaultsStore> debugSuite;
    std::unique_ptr<DebugSettingsTransfer> settingsTransfer;

    // Onboarding: the battery helper's readiness probe and installation, and the queue they
    // and the trust probe run on.
    const BatteryHelperOnboardingInstaller batteryHelper;
    platform::SerialQueue onboardingQueue{"com.quillmar.ui.onboarding"};

    // The production copy's hand-over of an installed update. It polls the daemon on the daemon
    // client's command lane, where its reads go out without a hop to the lane and back.
    std::unique_ptr<UpdateHandover> updateHandover;
};

}  // namespace quillmar::shell
