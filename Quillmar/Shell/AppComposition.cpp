// The app's production wiring: the one place that decides which queue, store and backend each
// part of the app gets. Everything below it takes its collaborators as arguments.
#include "Quillmar/Shell/AppComposition.h"

#include <unistd.h>

#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/Dashboard/DaemonClientDashboardReader.h"
#include "Quillmar/Dashboard/DaemonClientVanillaReset.h"
#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"
#include "Quillmar/KeepAwake/KeepAwakeModule.h"
#include "Quillmar/KeepAwake/QtShieldWindows.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/Sleep/PowerSourceMonitorBatteryReader.h"
#include "Quillmar/Power/Sleep/ThermalManagerSleepLink.h"
#include "Quillmar/Power/ThermalManagerPowerLink.h"
#include "Quillmar/Settings/QtRecoveryAppLauncher.h"
#include "Quillmar/Settings/QtSettingsDesktop.h"
#include "Quillmar/Settings/ServiceUpdatePreparation.h"
#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/AppMachine.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/AppServices.h"
#include "Quillmar/Shell/AppWorkbench.h"
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/DaemonClientRuntimeDaemon.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/DebugSettingsTransfer.h"
#include "Quillmar/Shell/InstanceLock.h"
#include "Quillmar/Shell/KeepAwakeSessionServices.h"
#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/QtActivitySystemEvents.h"
#include "Quillmar/Shell/QtDesktopServices.h"
#include "Quillmar/Shell/QtNetworkReachability.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "Quillmar/Shell/SavedSettingsRuntime.h"
#include "Quillmar/Shell/ShellLaunchAtLogin.h"
#include "Quillmar/Shell/UnchangedKeyboardSettings.h"
#include "Quillmar/Shell/UntrackedProcessActivities.h"
#include "Quillmar/Telemetry/TelemetryModule.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Update/QuillmarUpdateReleaseNotes.h"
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

using namespace controlcore;

// The conveniences' disk-eject warning through the daemon; the calls block, and the
// conveniences make them on their own work queue.
class DaemonClientDiskWarning final : public utilities::conveniences::ConvenienceDiskWarning {
public:
    explicit DaemonClientDiskWarning(DaemonClient& daemon) : daemon_(daemon) {}
    DiskEjectWarningReadback readback() override { return daemon_.getDiskEjectWarningReadback(); }
    std::optional<DiskEjectWarningState> setSuppressed(bool suppressed) override {
        return daemon_.setDiskEjectWarningSuppressed(suppressed);
    }

private:
    DaemonClient& daemon_;
};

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
    Parts(AppComposition& composition, const platform::HostRoot& root, platform::DispatchQueue& mainQueue)
        : machine(root),
          defaultsFile(platform::FileDefaultsStore::userDomainPath(
              root, QuillmarRuntimeEnvironment::bundleIdentifier(composition.channel()))),
          defaults(defaultsFile, defaultsWrites),
          daemonClient(DaemonClient::productionConfiguration(root, DaemonClient::processEnvironment()),
                       {daemonCommandLane, daemonHeartbeatLane}, mainQueue, notifications),
          capabilityStore(mainQueue, daemonCommandLane, [this] { return daemonClient.getHardwareProfile(); }),
          evidenceRecorder([this] { return daemonClient.getPowerPolicyState(); },
                           OnlyPowerPolicyEvidenceRecorder::defaultFolder(root), evidenceQueue, clock),
          fanCurveLog(MacOSFanCurveLog::defaultLogURL(root)),
          presetStore({
              .presetsURL = fanpage::FanPresetStore::defaultPresetsURL(root),
              .legacyDefaults = defaults,
              .clock = clock,
              .console = AppConsole::standard(),
          }),
          llmDetector(machine.processTable),
          session(root),
          keepAwake({
              .mainQueue = mainQueue,
              .queues = queues,
              .clock = clock,
              .assertions = session.assertions(),
              .clamshell = session.clamshell(),
              .screenLock = session.screenLock(),
              .displays = session.displays(),
              .shieldWindows = shieldWindows,
              .processes = machine.processRunner,
              .defaults = defaults,
              .debugLog = power::KeepAwakeDebugLog::defaultPath(root),
              .releaseSignal =
                  InstanceLock::runtimeFolder(root) / power::SafetyLockShieldController::releaseSignalFileName,
              .console = AppConsole::standard(),
          }),
          sleepBattery(machine.powerMonitor),
          batteryTelemetry(power::BatteryTelemetryLog::defaultPaths(root), clock, telemetryQueue),
          instanceLock(InstanceLock::runtimeFolder(root) / InstanceLock::fileName(composition.channel())),
          conflicts(desktopNotifications, mainQueue),
          dashboardReset(daemonClient),
          runtimeDaemon(daemonClient),
          savedSettingsRuntime(composition),
          productionCopies(root.root()),
          systemVersion(platform::SystemVersionPlist::at(root)),
          updates({
              .mainQueue = mainQueue,
              .clock = clock,
              .daemon = daemonClient,
              .system = systemVersion,
              .appBundle = AppBundle::main().url,
              .stagingFolder = root.resolve(settings::QuillmarUpdateService::kStagingMacPath),
          }),
          updatePreparation(updates.service()),
          recoveryApp(root.resolve(settings::QtRecoveryAppLauncher::kBundleMacPath)),
          launchAtLogin(root, defaults),
          userKeychain(platform::KeychainSecretStore::userKeychain(root)),
          telemetry({
              .mainQueue = mainQueue,
              .queues = queues,
              .defaults = defaults,
              .userKeychain = userKeychain,
              .systemEvents = activitySystemEvents,
              .queueFile = settings::QuillmarActivityTelemetry::defaultQueueFile(root),
              .appVersion =
                  [this] {
                      const auto keys = updates.installedVersion().keys();
                      return settings::QuillmarActivityTelemetry::appVersionText(keys.shortVersion.value_or(""),
                                                                                 keys.bundleVersion.value_or(""));
                  }(),
          }),
          batteryHelper(BatteryHelperOnboardingInstaller::standardEnvironment(root)) {
        if (composition.channel() == QuillmarAppChannel::debug) {
            productionLaunches = std::make_unique<ProductionLaunchWatcher>(ProductionLaunchWatcher::Environment{
                .mainQueue = mainQueue,
                .scanQueue = launchWatchQueue,
                .processes = productionCopies,
                .conflicts = conflicts,
            });
        }
    }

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
    AppNotificationCenter notifications;
    DaemonClient daemonClient;
    platform::SerialQueue daemonCommandLane{std::string(DaemonClient::commandLaneLabel)};
    platform::SerialQueue daemonHeartbeatLane{std::string(DaemonClient::heartbeatLaneLabel)};
    HardwareCapabilityStore capabilityStore;
    platform::SerialQueue evidenceQueue{"com.quillmar.only-power-policy-evidence"};
    OnlyPowerPolicyEvidenceRecorder evidenceRecorder;
    MacOSFanCurveLog fanCurveLog;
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
    UnchangedKeyboardSettings keyboard;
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

    // The production copy's hand-over of an installed update; its queue reads the daemon.
    platform::SerialQueue updateHandoverQueue{"com.quillmar.ui.update-handover"};
    std::unique_ptr<UpdateHandover> updateHandover;
};

// The second stage: the state object, how each page reaches the daemon through it, the services
// struct and the feature modules built from it.
struct AppComposition::Runtime {
    Runtime(const platform::HostRoot& root, Parts& parts, platform::DispatchQueue& mainQueue, PageCatalogue& pages)
        : presetsAtStart(parts.presetStore.load()),
          thermalManager(ThermalManagerEnvironment{
              .mainQueue = mainQueue,
              .daemonQueue = parts.daemonCommandLane,
              .heartbeatQueue = parts.daemonHeartbeatLane,
              .sensorQueue = parts.sensorQueue,
              .powerQueue = parts.powerQueue,
              .fanAnalysisQueue = parts.fanAnalysisQueue,
              .defaults = parts.defaults,
              .daemon = parts.daemonClient,
              .capabilities = parts.capabilityStore,
              .smc = parts.machine.smcHelper,
              .fanMaximum = parts.machine.fanMaximum,
              .power = parts.machine.powerMonitor,
              .fanCurveLog = parts.fanCurveLog,
              .evidenceRecorder = parts.evidenceRecorder,
              .keepAwake = parts.keepAwake.runtime(),
              .llmDetector = parts.llmDetector,
              .processActivities = parts.activities,
              .notifications = parts.desktopNotifications,
              .desktop = parts.desktop,
              .localizer = l10n::L10n::shared(),
              .console = AppConsole::standard(),
              // Read once at start-up, before the window shows: the curves stored last are matched
              // against these names, so a custom curve in use is not mistaken for a stale one.
              .fanPresets = presetsAtStart.presets,
              .survivalLogPath = root.resolve("/tmp/quillmar_safety.log"),
              .daemonNotices = &parts.notifications,
          }),
          heatAlerts(thermalManager.preferences(), thermalManager.batteryCare(), l10n::L10n::shared()),
          kit{
              .selectedLanguage = thermalManager.preferences().selectedLanguage,
              .hardwareProfile = parts.capabilityStore.profile,
              .localizer = l10n::L10n::shared(),
          },
          fanDaemon(thermalManager, parts.daemonClient),
          powerDaemon(thermalManager, parts.daemonClient),
          sleepDaemon(thermalManager),
          dashboardDaemon(parts.daemonClient),
          diskWarning(parts.daemonClient),
          workbench({
              .root = root,
              .mainQueue = mainQueue,
              .queues = parts.queues,
              .defaults = parts.defaults,
              .clock = parts.clock,
              .localizer = l10n::L10n::shared(),
              .selectedLanguage = [this] { return thermalManager.preferences().selectedLanguage.value(); },
              .runner = parts.machine.processRunner,
              .notifications = parts.desktopNotifications,
              .openAddress = [&parts](const std::string& address) { parts.desktop.openURL(address); },
              .kit = kit,
              .diskWarning = diskWarning,
          }),
          services{
              .mainQueue = mainQueue,
              .queues = parts.queues,
              .clock = parts.clock,
              .localizer = l10n::L10n::shared(),
              .kit = kit,
              .defaults = parts.defaults,
              .preferences = thermalManager.preferences(),
              .fan = thermalManager.fan(),
              .batteryCare = thermalManager.batteryCare(),
              .sleep = thermalManager.sleep(),
              .sensors = thermalManager.sensors(),
              .connection = thermalManager.daemonConnection(),
              .capabilities = parts.capabilityStore,
              .heatAlerts = heatAlerts,
              .refreshMacOSFanCurveAnalysis = [this] { thermalManager.refreshMacOSFanCurveAnalysis(); },
              .fanDaemon = fanDaemon,
              .powerDaemon = powerDaemon,
              .sleepDaemon = sleepDaemon,
              .dashboardDaemon = dashboardDaemon,
              .vanillaReset = parts.dashboardReset,
              .updateDaemon = parts.updates.daemon(),
              .processes = parts.machine.processRunner,
              .hostStatistics = parts.machine.hostStatistics,
              .processTable = parts.machine.processTable,
              .memory = parts.machine.systemMonitor,
              .powerSources = parts.machine.powerSources,
              .sleepBattery = parts.sleepBattery,
              .readPowerSource = [&parts] { return parts.machine.powerMonitor.read(); },
              .readChargeSnapshot = [&parts] { return parts.machine.powerMonitor.readChargeSnapshot(); },
              .detectHardwareProfile = [&parts] { return parts.machine.detectHardwareProfile(); },
              .fanPresets = parts.presetStore,
              .fanPresetsAtStart = presetsAtStart,
              .batteryTelemetry = parts.batteryTelemetry,
              .energyLog = power::OnlyPowerEnergyStore::defaultLogURL(root),
              .keepAwake = parts.keepAwake.keepAwake(),
              .virtualDisplays = parts.keepAwake.virtualDisplays(),
              .launchAtLogin = parts.launchAtLogin,
              .desktop = parts.settingsDesktop,
              .recoveryApp = parts.recoveryApp,
              .updatePreparation = parts.updatePreparation,
              .installedVersion = parts.updates.installedVersion(),
              .startupUpdate = parts.updates.startupUpdate(),
              .setActivityCollectionEnabled =
                  [&parts](bool enabled) { parts.telemetry.telemetry().setCollectionEnabled(enabled); },
              .appVersion =
                  [] {
                      return settings::InfoPlistAppVersion::Keys{.shortVersion = QUILLMAR_APP_VERSION,
                                                                 .bundleVersion = QUILLMAR_APP_BUILD};
                  },
              .operatingSystemVersion =
                  [&parts] {
                      const auto version = parts.systemVersion.operatingSystemVersion();
                      if (!version) return std::string("-");
                      return "macOS " + std::to_string(version->majorVersion) + "." +
                             std::to_string(version->minorVersion) + "." + std::to_string(version->patchVersion);
                  },
              .localTime = dashboard::LocalTimeText::systemTimeZone(),
              .startOfDay = power::OnlyPowerEnergyStore::localStartOfDay,
              .mainWindowOnScreen = DashboardWindow::isAnyOnScreen,
              .applyAppTheme = QuillmarRootView::applyAppThemeEverywhere,
              .activityMonitor = activityMonitor,
              .workbench = workbench.model(),
              .trustedForInput = [this] { return workbench.trustedForInput(); },
              .workbenchKeyboardTools = &workbench.keyboardTools(),
              .conveniencePanels = &workbench.conveniencePanels(),
              .workbenchDisks = &workbench.disks(),
              .workbenchDisplayTools = &workbench.displayTools(),
              .workbenchEqualiser = &workbench.equaliser(),
          },
          modules(services),
          outageNotice(
              {.connection = thermalManager.daemonConnection(),
               .language = thermalManager.preferences().selectedLanguage,
               .localizer = l10n::L10n::shared(),
               .clockTime = [this](platform::Clock::WallTime time) { return services.localTime.clockTime(time); }}) {
        parts.keepAwake.attach(thermalManager.sleep());
        modules.addPages(pages);
    }

    // The presets file is read once here; the fan page reports what this read found.
    const fanpage::FanPresetStore::LoadResult presetsAtStart;
    ThermalManager thermalManager;
    HeatProtectionAlertCenter heatAlerts;
    uikit::KitEnvironment kit;
    fanpage::ThermalManagerFanConfigurationSender fanDaemon;
    power::ThermalManagerPowerLink powerDaemon;
    power::ThermalManagerSleepLink sleepDaemon;
    dashboard::DaemonClientDashboardReader dashboardDaemon;
    dashboard::DesktopActivityMonitorLauncher activityMonitor;
    DaemonClientDiskWarning diskWarning;
    AppWorkbench workbench;
    AppServices services;
    AppModules modules;
    DaemonOutageNotice outageNotice;
};

void AppComposition::SavedSettings::startSavedSettingsRuntime() {
    // Creating the manager restores and applies the saved settings.
    auto& manager = composition_.runtime().thermalManager;
    auto& capabilities = composition_.parts_->capabilityStore;
    profileRefreshes_ = capabilities.successfulRefreshGeneration.subscribe(
        [&manager](const std::uint64_t&) { manager.reconcileHardwareCapabilitiesAfterRefresh("background-refresh"); });
    capabilities.refresh();
    // The product utilities: what their stored switches ask for starts once per process, once
    // the window it is about to show has had its turn (their start reaches files, the sound
    // server and the X server); not at all if the app is already stopping them.
    composition_.mainQueue_.async([&composition = composition_] {
        if (composition.hasRuntime() && !composition.utilitiesStopped_) composition.runtime().workbench.activate();
    });
}

void AppComposition::SavedSettings::resetRuntimeToVanilla(const std::string& reason,
                                                          std::function<void(bool)> completion) {
    composition_.runtime().thermalManager.resetRuntimeToVanilla(reason, std::move(completion));
}

AppComposition::AppComposition(platform::HostRoot root, QuillmarAppChannel channel, platform::DispatchQueue& mainQueue)
    : root_(std::move(root)),
      channel_(channel),
      mainQueue_(mainQueue),
      parts_(std::make_unique<Parts>(*this, root_, mainQueue_)) {}

AppComposition::~AppComposition() = default;

AppComposition::Runtime& AppComposition::runtime() {
    if (!runtime_) runtime_ = std::make_unique<Runtime>(root_, *parts_, mainQueue_, pages_);
    return *runtime_;
}

platform::DefaultsStore& AppComposition::defaults() {
    return parts_->defaults;
}

const std::filesystem::path& AppComposition::instanceLockFile() {
    return parts_->instanceLock.file();
}

const base::Published<bool>& AppComposition::installationRequested() {
    return parts_->updates.startupUpdate().installationRequested();
}

uikit::KitEnvironment& AppComposition::kitEnvironment() {
    return runtime().kit;
}

const DaemonOutageNotice& AppComposition::outageNotice() {
    return runtime().outageNotice;
}

QuillmarOnboardingGate::Environment AppComposition::onboardingEnvironment() {
    auto& parts = *parts_;
    auto& manager = runtime().thermalManager;
    return {
        .model = {
            .mainQueue = mainQueue_,
            .workQueue = parts.onboardingQueue,
            .defaults = parts.defaults,
            .language = [&manager] { return manager.preferences().selectedLanguage.value(); },
            .setAccessibilityTrusted =
                [&manager](bool trusted) { manager.permissions().accessibilityTrusted.set(trusted); },
            .refreshAutomationStatus = [&manager] { manager.refreshAutomationStatus(); },
            .checkDaemonAvailability = [&manager] { manager.checkDaemonAvailability(); },
            .openAccessibilitySettings = [&manager] { manager.openAccessibilitySettings(); },
            .accessibilityTrusted = [&parts] { return parts.desktop.accessibilityTrusted(); },
            .batteryHelperReady = [&parts] { return parts.batteryHelper.isReady(); },
            .installBatteryHelper = [&parts] { return parts.batteryHelper.install(); },
        },
        .selectLanguage = [&manager](const std::string& code) { manager.preferences().selectedLanguage.set(code); },
        .channel = channel_,
    };
}

std::unique_ptr<UpdateHandover> AppComposition::makeUpdateHandover(UpdateHandover::Presenter& presenter,
                                                                   const AppLaunchOptions& options) {
    auto& parts = *parts_;
    const auto installed = parts.updates.installedVersion().installedAppVersion();
    return std::make_unique<UpdateHandover>(UpdateHandover::Environment{
        .mainQueue = mainQueue_,
        .workQueue = parts.updateHandoverQueue,
        .daemon =
            {
                .getUpdateInstallationState = [&parts] { return parts.daemonClient.getUpdateInstallationState(); },
                .acknowledgeUpdateAppRelaunch =
                    [&parts](const std::string& transaction) {
                        parts.daemonClient.acknowledgeUpdateAppRelaunch(transaction);
                    },
            },
        .presenter = presenter,
        .defaults = parts.defaults,
        .installed = {.version = installed.version, .build = installed.build},
        .launch = options,
        .loadReleaseNotes = []() -> std::optional<UpdateHandover::ReleaseNotes> {
            auto document = settings::QuillmarUpdateReleaseNotes::load(l10n::BundleResources::main());
            if (!document) return std::nullopt;
            return UpdateHandover::ReleaseNotes{
                .version = document->version,
                .bundleVersion = document->bundleVersion,
                .notesFor = [document =
                                 *document](const std::string& lang) -> std::optional<UpdateHandover::LocalizedNotes> {
                    auto notes = document.notes(lang);
                    if (!notes) return std::nullopt;
                    return UpdateHandover::LocalizedNotes{.title = notes->title, .items = notes->items};
                },
            };
        },
        .language =
            [this] {
                return hasRuntime() ? runtime().thermalManager.preferences().selectedLanguage.value()
                                    : l10n::L10n::selectedLanguage(parts_->defaults);
            },
        .refreshCapabilities = [&parts] { parts.capabilityStore.refresh(); },
        .takeCandidate = [&parts]() -> std::optional<UpdateHandover::Candidate> {
            auto candidate = parts.updates.startupUpdate().takeCandidate();
            if (!candidate) return std::nullopt;
            return UpdateHandover::Candidate{.version = candidate->version, .bundleVersion = candidate->bundleVersion};
        },
        .requestInstallation = [&parts] { parts.updates.startupUpdate().requestInstallation(); },
    });
}

std::unique_ptr<AppDelegate> AppComposition::makeDelegate(ApplicationShell& shell, const AppLaunchOptions& options,
                                                          UpdateHandover::Presenter* updates) {
    auto& parts = *parts_;
    if (updates && channel_ == QuillmarAppChannel::production && !parts.updateHandover) {
        parts.updateHandover = makeUpdateHandover(*updates, options);
    }
    if (!parts.settingsTransfer) {
        const auto root = root_;
        parts.settingsTransfer = std::make_unique<DebugSettingsTransfer>(DebugSettingsTransfer::Environment{
            .standard = parts.defaults,
            .openDebugSuite = [&parts, root]() -> platform::DefaultsStore* {
                if (!parts.debugSuite) {
                    parts.debugSuite = std::make_unique<platform::FileDefaultsStore>(
                        platform::FileDefaultsStore::userDomainPath(root, DebugSettingsTransfer::kSuiteName));
                }
                return parts.debugSuite.get();
            },
            .clock = parts.clock,
            .console = AppConsole::standard(),
        });
        parts.settingsTransfer->start(channel_);
    }
    return std::make_unique<AppDelegate>(AppDelegate::Environment{
        .channel = channel_,
        .launch = {.backgroundStatusOnly = options.backgroundStatusOnly,
                   .canonicalProductionBundle =
                       QuillmarLaunchAtLoginController::isCanonicalProductionBundle(AppBundle::main(), root_)},
        .mainQueue = mainQueue_,
        .instanceLock = parts.instanceLock,
        .conflicts = parts.conflicts,
        .daemon = parts.runtimeDaemon,
        .isRunning = [&parts](pid_t pid) { return parts.machine.processTable.taskAllInfo(pid).has_value(); },
        .runtime = parts.savedSettingsRuntime,
        .keepAwake = parts.keepAwake.runtime(),
        .keyboard = parts.keyboard,
        .shell = shell,
        .productionLaunches = parts.productionLaunches.get(),
        .repairLaunchAtLogin =
            [&parts, root = root_] {
                QuillmarLaunchAtLoginController::repairRegistrationIfNeeded(
                    {root, parts.defaults, AppBundle::main(), std::nullopt, AppConsole::standard()});
            },
        .updateHandover = parts.updateHandover.get(),
        .checkForUpdateOnce =
            [&parts](std::function<void()> ready) {
                auto& updates = parts.updates;
                updates.startupUpdate().checkOnce(
                    [&updates](settings::QuillmarUpdateService::ManifestCompletion completion) {
                        updates.service().checkLatestRelease(std::move(completion));
                    },
                    [&updates](const settings::QuillmarReleaseManifest& manifest) {
                        return settings::QuillmarPreparedUpdate::isNewerThanInstalled(manifest,
                                                                                      updates.installedVersion());
                    },
                    std::move(ready));
            },
        .startActivityTelemetry =
            [&parts] {
                parts.telemetry.telemetry().start(QtActivitySystemEvents::dashboardInForeground);
                QtNetworkReachability::follow(parts.telemetry.telemetry());
            },
        .terminateActivityTelemetry = [&parts] { parts.telemetry.telemetry().terminate(); },
        // Tearing down never builds the runtime: a copy that was refused has nothing to hand back.
        .stopProductUtilities =
            [this] {
                utilitiesStopped_ = true;
                if (hasRuntime()) runtime_->workbench.deactivate();
            },
        .console = AppConsole::standard(),
    });
}

}  // namespace quillmar::shell
