// The app's production wiring: the one place that decides which queue, store and backend
// each part of the app gets. Everything below it takes its collaborators as arguments.
#include <QApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QNetworkInformation>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include "Quillmar/Shell/AppComposition.h"

#include <unistd.h>

#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DesktopServices.h"
#include "Quillmar/ControlCore/FanMaximumReader.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HardwareDetector.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/MacOSFanCurveLog.h"
#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/OnlyPowerPolicyEvidenceRecorder.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"

#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/Dashboard/DaemonClientDashboardReader.h"
#include "Quillmar/Dashboard/DaemonClientVanillaReset.h"
#include "Quillmar/Dashboard/DashboardEnvironment.h"
#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"
#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/Power/KeepAwake/DarkKeepAliveRuntime.h"
#include "Quillmar/Power/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/Power/KeepAwake/KeepAwakeSettings.h"
#include "Quillmar/Power/KeepAwake/QtShieldWindows.h"
#include "Quillmar/Power/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/Power/KeepAwake/VirtualDisplayManager.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/PowerPageEnvironment.h"
#include "Quillmar/Power/Sleep/PowerSourceMonitorBatteryReader.h"
#include "Quillmar/Power/Sleep/SleepHourlyBarsChart.h"
#include "Quillmar/Power/Sleep/SleepPage.h"
#include "Quillmar/Power/Sleep/ThermalManagerSleepLink.h"
#include "Quillmar/Power/ThermalManagerPowerLink.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Settings/Page/QtRecoveryAppLauncher.h"
#include "Quillmar/Settings/Page/QtSettingsDesktop.h"
#include "Quillmar/Settings/Page/ServiceUpdatePreparation.h"
#include "Quillmar/Settings/Page/SettingsLaunchAtLogin.h"
#include "Quillmar/Settings/Page/SettingsPage.h"
#include "Quillmar/Settings/Telemetry/ActivityBatchUploader.h"
#include "Quillmar/Settings/Telemetry/QuillmarActivityPrivacy.h"
#include "Quillmar/Settings/Telemetry/QuillmarActivityTelemetry.h"
#include "Quillmar/Settings/Telemetry/SecretStoreAccountSession.h"
#include "Quillmar/Settings/Update/DaemonClientUpdates.h"
#include "Quillmar/Settings/Update/InfoPlistAppVersion.h"
#include "Quillmar/Settings/Update/QuillmarPreparedUpdate.h"
#include "Quillmar/Settings/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Settings/Update/QuillmarUpdateReleaseNotes.h"
#include "Quillmar/Settings/Update/QuillmarUpdateService.h"
#include "Quillmar/Settings/Update/UpdateInstallationFollower.h"
#include "Quillmar/Shell/AppBundle.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/BatteryHelperOnboardingInstaller.h"
#include "Quillmar/Shell/DaemonClientRuntimeDaemon.h"
#include "Quillmar/Shell/DebugSettingsTransfer.h"
#include "Quillmar/Shell/InstanceLock.h"
#include "Quillmar/Shell/KeepAwakeSessionServices.h"
#include "Quillmar/Shell/KeyboardSettingsRestoration.h"
#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/QtActivitySystemEvents.h"
#include "Quillmar/Shell/QuillmarLaunchAtLoginController.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/RuntimeConflictReporter.h"
#include "Quillmar/Shell/SavedSettingsRuntime.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/ToolPaths.h"
#include "platform/notifications/DesktopNotificationCenter.h"
#include "platform/security/KeychainSecretStore.h"
#include "platform/simlink/HwsimPowerSources.h"
#include "platform/simlink/HwsimProtocol.h"
#include "platform/simlink/HwsimSMCService.h"
#include "platform/simlink/SystemSysctl.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "platform/sysinfo/ProcHostStatistics.h"
#include "platform/sysinfo/ProcProcessTable.h"
#include "shared/LLM/LLMDetector.h"
#include "shared/Update/HttpsPostTransfer.h"
#include "shared/Update/UpdateDownloadTransfer.h"

namespace quillmar::shell {
namespace {

using namespace controlcore;
using qtsupport::QtMainQueue;

// This system does not nap applications, so an activity only needs an identity.
class UntrackedProcessActivities final : public ProcessActivities {
public:
    Token beginActivity(std::uint64_t, const std::string&) override { return ++last_; }
    void endActivity(Token) override {}

private:
    Token last_ = 0;
};

// The desktop session as Qt sees it.
class QtDesktopServices final : public DesktopServices {
public:
    std::vector<std::string> preferredLanguages() override {
        std::vector<std::string> languages;
        for (const QString& language : QLocale::system().uiLanguages()) languages.push_back(language.toStdString());
        return languages;
    }
    // This system has no accessibility trust to grant, so nothing waits for one: the app counts
    // as trusted, and onboarding waits only for the battery helper.
    bool accessibilityTrusted() override { return true; }
    void openURL(const std::string& text) override {
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return;
        QDesktopServices::openUrl(url);
    }
};

// The fans' maximum speeds as the app's own SMC reader finds them.
class NativeSMCFanMaximum final : public FanMaximumReader {
public:
    explicit NativeSMCFanMaximum(NativeSMC& smc) : smc_(smc) {}
    std::int64_t maxFanRPM(int fanIndex) override { return smc_.getMaxFanRPM(fanIndex); }

private:
    NativeSMC& smc_;
};

// Nothing in this build remaps keys or overrides a keyboard's settings, so there is nothing
// to put back before the app quits.
class UnchangedKeyboardSettings final : public KeyboardSettingsRestoration {
public:
    bool restoreKeyMappings() override { return true; }
    bool restoreProfileOverrides() override { return true; }
};

// The sleep settings the keep-awake controller reads when the lid moves: the state object's,
// once it exists (the controller is made before it), and nothing wanted until then.
class SleepStateKeepAwakeSettings final : public power::KeepAwakeSettings {
public:
    void attach(const SleepState& sleep) { sleep_ = &sleep; }

    bool virtualDisplayEnabled() const override { return sleep_ != nullptr && sleep_->virtualDisplayEnabled.value(); }
    bool displayKeepAliveEnabled() const override {
        return sleep_ != nullptr && sleep_->displayKeepAliveEnabled.value();
    }

private:
    const SleepState* sleep_ = nullptr;
};

// The admitted app's runtime: the state object of the composition's second stage.
class ComposedSavedSettingsRuntime final : public SavedSettingsRuntime {
public:
    explicit ComposedSavedSettingsRuntime(HardwareCapabilityStore& capabilities) : capabilities_(capabilities) {}

    void startSavedSettingsRuntime() override {
        // Creating the manager restores and applies the saved settings.
        auto& manager = ThermalManager::shared();
        profileRefreshes_ = capabilities_.successfulRefreshGeneration.subscribe([&manager](const std::uint64_t&) {
            manager.reconcileHardwareCapabilitiesAfterRefresh("background-refresh");
        });
        capabilities_.refresh();
    }

    void resetRuntimeToVanilla(const std::string& reason, std::function<void(bool)> completion) override {
        ThermalManager::shared().resetRuntimeToVanilla(reason, std::move(completion));
    }

private:
    HardwareCapabilityStore& capabilities_;
    base::Subscription profileRefreshes_;
};

std::filesystem::path instanceLockPath(const platform::HostRoot& root, QuillmarAppChannel channel) {
    return InstanceLock::runtimeFolder(root) / InstanceLock::fileName(channel);
}

// Tells the telemetry whether the network path is usable, as Qt's network information reports
// it. Without a backend the path counts as usable: an upload that fails then backs off.
void followNetworkReachability(settings::QuillmarActivityTelemetry& telemetry) {
    const auto usable = [](QNetworkInformation::Reachability reachability) {
        return reachability == QNetworkInformation::Reachability::Online ||
               reachability == QNetworkInformation::Reachability::Unknown;
    };
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance()) {
        telemetry.networkStatusChanged(true);
        return;
    }
    auto* information = QNetworkInformation::instance();
    telemetry.networkStatusChanged(usable(information->reachability()));
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, information,
                     [&telemetry, usable](QNetworkInformation::Reachability reachability) {
                         telemetry.networkStatusChanged(usable(reachability));
                     });
}

}  // namespace

// The settings page's launch-at-login switch on this copy's bundle and the app's defaults.
class ShellLaunchAtLogin final : public settings::SettingsLaunchAtLogin {
public:
    ShellLaunchAtLogin(platform::HostRoot root, platform::DefaultsStore& defaults)
        : root_(std::move(root)), defaults_(defaults) {}

    bool isCanonicalProductionBundle() const override {
        return QuillmarLaunchAtLoginController::isCanonicalProductionBundle(AppBundle::main(), root_);
    }
    std::optional<std::string> setEnabled(bool enabled, const std::string& lang) override {
        const auto failure = QuillmarLaunchAtLoginController::setEnabledResult(
            enabled, {root_, defaults_, AppBundle::main(), std::nullopt, AppConsole::standard()});
        if (!failure) return std::nullopt;
        return QuillmarLaunchAtLoginController::describe(failure->error, lang);
    }

private:
    platform::HostRoot root_;
    platform::DefaultsStore& defaults_;
};

// Built in dependency order; destroyed in reverse, so nothing outlives what it uses.
struct AppComposition::Parts {
    Parts(const platform::HostRoot& root, QuillmarAppChannel channel)
        : tools(root),
          processRunner(tools),
          hwsimSocket(platform::HwsimProtocol::socketPath(root)),
          smcService(platform::HwsimSMCService::Options{.socket = hwsimSocket}),
          nativeSMC(smcService),
          smcHelper(processRunner, tools.resolve("/usr/local/quillmar/smc")),
          powerSources(hwsimSocket),
          powerMonitor(powerSources, smcHelper, processRunner),
          sysctl(platform::SystemSysctl::Options{.hwsimSocket = hwsimSocket}),
          systemMonitor(hostStatistics, sysctl),
          fanCurveLog(MacOSFanCurveLog::defaultLogURL(root)),
          defaults(
              platform::FileDefaultsStore::userDomainPath(root, QuillmarRuntimeEnvironment::bundleIdentifier(channel))),
          daemonClient(DaemonClient::productionConfiguration(root, DaemonClient::processEnvironment()),
                       QtMainQueue::shared(), notifications),
          capabilityStore(QtMainQueue::shared(), capabilityQueue, [this] { return daemonClient.getHardwareProfile(); }),
          evidenceRecorder([this] { return daemonClient.getPowerPolicyState(); },
                           OnlyPowerPolicyEvidenceRecorder::defaultFolder(root), evidenceQueue,
                           platform::SystemClock::shared()),
          presetStore({
              .presetsURL = fanpage::FanPresetStore::defaultPresetsURL(root),
              .legacyDefaults = defaults,
              .clock = platform::SystemClock::shared(),
              .console = AppConsole::standard(),
          }),
          sessionServices(root),
          keepAwakeLog({.file = power::KeepAwakeDebugLog::defaultPath(root)}, platform::SystemClock::shared()),
          shield({.mainQueue = QtMainQueue::shared(),
                  .signalQueue = shieldSignalQueue,
                  .displays = sessionServices.displays(),
                  .windows = shieldWindows,
                  .log = keepAwakeLog,
                  .releaseSignalPath =
                      InstanceLock::runtimeFolder(root) / power::SafetyLockShieldController::releaseSignalFileName}),
          virtualDisplays(sessionServices.displays(), AppConsole::standard()),
          darkKeepAlive({.mainQueue = QtMainQueue::shared(),
                         .powerQueue = keepAwakePowerQueue,
                         .lidQueue = keepAwakeLidQueue,
                         .toolQueue = keepAwakeToolQueue,
                         .assertions = sessionServices.assertions(),
                         .clamshell = sessionServices.clamshell(),
                         .screenLock = sessionServices.screenLock(),
                         .processes = processRunner,
                         .defaults = defaults,
                         .shield = shield,
                         .virtualDisplays = virtualDisplays,
                         .settings = keepAwakeSettings,
                         .log = keepAwakeLog,
                         .console = AppConsole::standard()}),
          keepAwake(darkKeepAlive, virtualDisplays, shield),
          sleepBattery(powerMonitor),
          fanMaximum(nativeSMC),
          batteryTelemetry(power::BatteryTelemetryLog::defaultPaths(root), platform::SystemClock::shared(),
                           telemetryQueue),
          onlyPowerEnergy({
              .logURL = power::OnlyPowerEnergyStore::defaultLogURL(root),
              .batteryMaximumCapacityPercent = [this] { return powerMonitor.read().batteryMaximumCapacityPercent; },
              .startOfDay = power::OnlyPowerEnergyStore::localStartOfDay,
          }),
          instanceLock(instanceLockPath(root, channel)),
          conflicts(platform::DesktopNotificationCenter::shared(), QtMainQueue::shared()),
          dashboardReset(daemonClient),
          runtimeDaemon(daemonClient),
          savedSettingsRuntime(capabilityStore),
          productionCopies(root.root()),
          systemVersion(platform::SystemVersionPlist::at(root)),
          installedVersion(settings::InfoPlistAppVersion::ofBundle(AppBundle::main().url)),
          daemonUpdates(daemonClient),
          updateService({
              .stagingFolder = root.resolve(settings::QuillmarUpdateService::kStagingMacPath),
              .downloads = downloads,
              .verifier = daemonUpdates,
              .installed = installedVersion,
              .system = systemVersion,
              .clock = platform::SystemClock::shared(),
          }),
          startupUpdate(QtMainQueue::shared()),
          recoveryApp(root.resolve(settings::QtRecoveryAppLauncher::kBundleMacPath)),
          launchAtLogin(root, defaults),
          userKeychain(platform::KeychainSecretStore::userKeychain(root)),
          activitySession(settings::SecretStoreAccountSession::configuredBaseURL(), userKeychain),
          activityUploader({
              .queue = activityUploadQueue,
              .session = activitySession,
              .collectionEnabled = [this] { return settings::QuillmarActivityPrivacy::isCollectionEnabled(defaults); },
              .http = activityHttp,
              .connection = {},
          }),
          activityTelemetry({
              .queue = activityQueue,
              .mainQueue = QtMainQueue::shared(),
              .defaults = defaults,
              .uploader = activityUploader,
              .systemEvents = activitySystemEvents,
              .queueFile = settings::QuillmarActivityTelemetry::defaultQueueFile(root),
              .appVersion =
                  [this] {
                      const auto keys = installedVersion.keys();
                      return settings::QuillmarActivityTelemetry::appVersionText(keys.shortVersion.value_or(""),
                                                                                 keys.bundleVersion.value_or(""));
                  }(),
          }) {
        if (channel == QuillmarAppChannel::debug) {
            productionLaunches = std::make_unique<ProductionLaunchWatcher>(ProductionLaunchWatcher::Environment{
                .mainQueue = QtMainQueue::shared(),
                .scanQueue = launchWatchQueue,
                .processes = productionCopies,
                .conflicts = conflicts,
            });
        }
    }

    // Hardware readers.
    platform::ToolPaths tools;
    platform::SystemProcessRunner processRunner;
    std::filesystem::path hwsimSocket;
    platform::HwsimSMCService smcService;
    NativeSMC nativeSMC;
    SMCHelper smcHelper;
    platform::HwsimPowerSources powerSources;
    PowerSourceMonitor powerMonitor;
    platform::ProcHostStatistics hostStatistics;
    platform::ProcProcessTable processTable;
    platform::SystemSysctl sysctl;
    SystemMonitor systemMonitor;
    MacOSFanCurveLog fanCurveLog;

    // State and the daemon. Each queue is declared after everything its work reaches and
    // before whoever hands it work, so at exit it stops (finishing what it runs) while all
    // that still exists: a queue that outlived the daemon client would wait for it forever.
    platform::FileDefaultsStore defaults;
    AppNotificationCenter notifications;
    DaemonClient daemonClient;
    platform::SerialQueue capabilityQueue{"com.quillmar.ui.hardware-capability"};
    HardwareCapabilityStore capabilityStore;
    platform::SerialQueue evidenceQueue{"com.quillmar.only-power-policy-evidence"};
    OnlyPowerPolicyEvidenceRecorder evidenceRecorder;
    const fanpage::FanPresetStore presetStore;
    platform::SerialQueue presetQueue{"com.quillmar.ui.fan-presets"};
    // The keep-awake runtime: its queues stop before the session's services they call, and
    // after the controller, which hands them work.
    KeepAwakeSessionServices sessionServices;
    power::KeepAwakeDebugLog keepAwakeLog;
    platform::SerialQueue keepAwakePowerQueue{"com.quillmar.ui.keep-awake.power"};
    platform::SerialQueue keepAwakeLidQueue{"com.quillmar.ui.keep-awake.lid"};
    platform::SerialQueue keepAwakeToolQueue{"com.quillmar.ui.keep-awake.tools"};
    platform::SerialQueue shieldSignalQueue{"com.quillmar.ui.safety-shield.signal"};
    power::QtShieldWindows shieldWindows;
    power::SafetyLockShieldController shield;
    power::VirtualDisplayManager virtualDisplays;
    SleepStateKeepAwakeSettings keepAwakeSettings;
    power::DarkKeepAlive darkKeepAlive;
    power::DarkKeepAliveRuntime keepAwake;
    power::PowerSourceMonitorBatteryReader sleepBattery;
    platform::SerialQueue sleepBatteryQueue{"com.quillmar.ui.sleep.battery"};  // reads sleepBattery
    UntrackedProcessActivities activities;
    QtDesktopServices desktop;
    NativeSMCFanMaximum fanMaximum;

    // The state object's queues (it lives in the runtime, which goes first).
    platform::SerialQueue daemonQueue{"com.quillmar.ui.thermal-manager.daemon"};
    platform::SerialQueue heartbeatQueue{"com.quillmar.ui.thermal-manager.heartbeat"};
    platform::SerialQueue sensorQueue{"com.quillmar.ui.thermal-manager.sensors"};
    platform::SerialQueue fanAnalysisQueue{"com.fernhollow.quillmar.fan-analysis"};

    // Pages' stores.
    platform::SerialQueue telemetryQueue{std::string(power::BatteryTelemetryLog::queueLabel)};
    power::BatteryTelemetryLog batteryTelemetry;
    power::OnlyPowerEnergyStore onlyPowerEnergy;
    // The power page's power-source reads and study loads.
    platform::SerialQueue powerReadQueue{"com.quillmar.ui.power-readings"};

    // The start: one copy per user and channel, admitted by the daemon.
    InstanceLock instanceLock;
    RuntimeConflictReporter conflicts;
    // The dashboard's reset to the system's defaults, on the daemon client's command lane.
    dashboard::DaemonClientVanillaReset dashboardReset;
    DaemonClientRuntimeDaemon runtimeDaemon;
    UnchangedKeyboardSettings keyboard;
    ComposedSavedSettingsRuntime savedSettingsRuntime;
    ProcProductionCopies productionCopies;
    platform::SerialQueue launchWatchQueue{"com.quillmar.ui.production-launch-watch"};
    std::unique_ptr<ProductionLaunchWatcher> productionLaunches;  // the debug copy's only

    // App updates: the client, the start-up check and the queues the update card's
    // installation flow waits on.
    platform::SystemVersionPlist systemVersion;
    settings::InfoPlistAppVersion installedVersion;
    settings::DaemonClientUpdates daemonUpdates;
    shared::UpdateDownloadTransfer::Factory downloads;
    settings::QuillmarUpdateService updateService;
    settings::QuillmarStartupUpdateController startupUpdate;
    platform::SerialQueue updateInstallQueue{"com.quillmar.ui.update-install"};
    platform::SerialQueue updateStateQueue{"com.quillmar.ui.update-installation-state"};

    // The settings page: the update client as its update card uses it, the recovery app it
    // opens, the desktop's mail handler and clipboard, and the queue launch-at-login changes
    // run on.
    settings::ServiceUpdatePreparation updatePreparation{updateService};
    settings::QtRecoveryAppLauncher recoveryApp;
    settings::QtSettingsDesktop settingsDesktop;
    ShellLaunchAtLogin launchAtLogin;
    platform::SerialQueue settingsWorkQueue{"com.quillmar.ui.settings.launch-at-login"};

    // Usage telemetry: the account session with its token in the user's own keychain, the
    // batch upload on its queue, and the runtime on its own.
    platform::KeychainSecretStore userKeychain;
    settings::SecretStoreAccountSession activitySession;
    shared::HttpsPostTransfer::Factory activityHttp;
    platform::SerialQueue activityUploadQueue{"com.quillmar.activity-upload"};
    settings::ActivityBatchUploader activityUploader;
    QtActivitySystemEvents activitySystemEvents;
    platform::SerialQueue activityQueue{settings::QuillmarActivityTelemetry::kQueueLabel};
    settings::QuillmarActivityTelemetry activityTelemetry;

    // The debug app's domain, where the production app finds the settings it hands over.
    std::unique_ptr<platform::FileDefaultsStore> debugSuite;
    platform::SystemClock wallClock;
    std::unique_ptr<DebugSettingsTransfer> settingsTransfer;

    // Onboarding: the battery helper's readiness probe and installation, and the queue they
    // and the trust probe run on.
    const BatteryHelperOnboardingInstaller batteryHelper{BatteryHelperOnboardingInstaller::standardEnvironment()};
    platform::SerialQueue onboardingQueue{"com.quillmar.ui.onboarding"};

    // The production copy's hand-over of an installed update; its queue reads the daemon.
    platform::SerialQueue updateHandoverQueue{"com.quillmar.ui.update-handover"};
    std::unique_ptr<UpdateHandover> updateHandover;
};

// The second stage: made once the daemon admitted this copy (or on first use).
struct AppComposition::Runtime {
    explicit Runtime(const platform::HostRoot& root, Parts& parts)
        : thermalManager(ThermalManagerEnvironment{
              .mainQueue = QtMainQueue::shared(),
              .daemonQueue = parts.daemonQueue,
              .heartbeatQueue = parts.heartbeatQueue,
              .sensorQueue = parts.sensorQueue,
              .fanAnalysisQueue = parts.fanAnalysisQueue,
              .defaults = parts.defaults,
              .daemon = parts.daemonClient,
              .capabilities = parts.capabilityStore,
              .smc = parts.smcHelper,
              .fanMaximum = parts.fanMaximum,
              .power = parts.powerMonitor,
              .fanCurveLog = parts.fanCurveLog,
              .evidenceRecorder = parts.evidenceRecorder,
              .keepAwake = parts.keepAwake,
              .llmDetector = shared::LLMDetector::shared(),
              .processActivities = parts.activities,
              .notifications = platform::DesktopNotificationCenter::shared(),
              .desktop = parts.desktop,
              .localizer = l10n::L10n::shared(),
              .console = AppConsole::standard(),
              // Read once at start-up, before the window shows: the curves stored last are matched
              // against these names, so a custom curve in use is not mistaken for a stale one.
              .fanPresets = parts.presetStore.load().presets,
              .survivalLogPath = root.resolve("/tmp/quillmar_safety.log"),
          }),
          fanConfigurationSender(thermalManager),
          heatProtectionAlerts(thermalManager.preferences(), thermalManager.batteryCare(), l10n::L10n::shared()),
          kitEnvironment{
              .selectedLanguage = thermalManager.preferences().selectedLanguage,
              .hardwareProfile = parts.capabilityStore.profile,
              .localizer = l10n::L10n::shared(),
          },
          powerLink(thermalManager, parts.daemonClient),
          powerPage{
              .intent = thermalManager.batteryCare(),
              .capabilities = parts.capabilityStore,
              .daemon = powerLink,
              .mainQueue = QtMainQueue::shared(),
              .clock = platform::SystemClock::shared(),
              .readPowerSource = [&parts] { return parts.powerMonitor.read(); },
              .readQueue = parts.powerReadQueue,
              .telemetryLog = parts.batteryTelemetry,
              .energyStore = parts.onlyPowerEnergy,
              .startOfDay = power::OnlyPowerEnergyStore::localStartOfDay,
              .sensors = thermalManager.sensors().allSensors,
              .kit = kitEnvironment,
          },
          sleepLink(thermalManager) {
        parts.keepAwakeSettings.attach(thermalManager.sleep());
        parts.darkKeepAlive.refreshServiceAvailability();
    }

    ThermalManager thermalManager;
    fanpage::ThermalManagerFanConfigurationSender fanConfigurationSender;
    HeatProtectionAlertCenter heatProtectionAlerts;
    uikit::KitEnvironment kitEnvironment;
    power::ThermalManagerPowerLink powerLink;
    power::PowerPageEnvironment powerPage;
    power::ThermalManagerSleepLink sleepLink;
};

AppComposition::AppComposition(platform::HostRoot root, QuillmarAppChannel channel)
    : root_(std::move(root)), channel_(channel), parts_(std::make_unique<Parts>(root_, channel_)) {}

AppComposition::~AppComposition() = default;

AppComposition& AppComposition::production() {
    static AppComposition composition(platform::HostRoot::fromEnvironment(), QuillmarRuntimeEnvironment::current());
    return composition;
}

AppComposition::Runtime& AppComposition::runtime() {
    if (!runtime_) runtime_ = std::make_unique<Runtime>(root_, *parts_);
    return *runtime_;
}

platform::DefaultsStore& AppComposition::defaults() {
    return parts_->defaults;
}

const std::filesystem::path& AppComposition::instanceLockFile() {
    return parts_->instanceLock.file();
}

uikit::KitEnvironment& AppComposition::kitEnvironment() {
    return runtime().kitEnvironment;
}

QuillmarOnboardingGate::Environment AppComposition::onboardingEnvironment() {
    auto& parts = *parts_;
    auto& manager = runtime().thermalManager;
    return {
        .model = {
            .mainQueue = QtMainQueue::shared(),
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
    const auto installed = parts.installedVersion.installedAppVersion();
    return std::make_unique<UpdateHandover>(UpdateHandover::Environment{
        .mainQueue = QtMainQueue::shared(),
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
            auto candidate = parts.startupUpdate.takeCandidate();
            if (!candidate) return std::nullopt;
            return UpdateHandover::Candidate{.version = candidate->version, .bundleVersion = candidate->bundleVersion};
        },
        .requestInstallation = [&parts] { parts.startupUpdate.requestInstallation(); },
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
            .clock = parts.wallClock,
            .console = AppConsole::standard(),
        });
        parts.settingsTransfer->start(channel_);
    }
    return std::make_unique<AppDelegate>(AppDelegate::Environment{
        .channel = channel_,
        .launch = {.backgroundStatusOnly = options.backgroundStatusOnly,
                   .canonicalProductionBundle =
                       QuillmarLaunchAtLoginController::isCanonicalProductionBundle(AppBundle::main(), root_)},
        .mainQueue = QtMainQueue::shared(),
        .instanceLock = parts.instanceLock,
        .conflicts = parts.conflicts,
        .daemon = parts.runtimeDaemon,
        .isRunning = [&parts](pid_t pid) { return parts.processTable.taskAllInfo(pid).has_value(); },
        .runtime = parts.savedSettingsRuntime,
        .keepAwake = parts.keepAwake,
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
                parts.startupUpdate.checkOnce(
                    [&parts](settings::QuillmarUpdateService::ManifestCompletion completion) {
                        parts.updateService.checkLatestRelease(std::move(completion));
                    },
                    [&parts](const settings::QuillmarReleaseManifest& manifest) {
                        return settings::QuillmarPreparedUpdate::isNewerThanInstalled(manifest, parts.installedVersion);
                    },
                    std::move(ready));
            },
        .startActivityTelemetry =
            [&parts] {
                parts.activityTelemetry.start(QtActivitySystemEvents::dashboardInForeground);
                followNetworkReachability(parts.activityTelemetry);
            },
        .terminateActivityTelemetry = [&parts] { parts.activityTelemetry.terminate(); },
        .console = AppConsole::standard(),
    });
}

}  // namespace quillmar::shell

// The process-wide accessors: each hands out the running app's member.
namespace quillmar::controlcore {
namespace {
shell::AppComposition::Parts& app() {
    return shell::AppComposition::production().parts();
}
}  // namespace

NativeSMC& NativeSMC::shared() {
    return app().nativeSMC;
}
SMCHelper& SMCHelper::shared() {
    return app().smcHelper;
}
PowerSourceMonitor& PowerSourceMonitor::shared() {
    return app().powerMonitor;
}
SystemMonitor& SystemMonitor::shared() {
    return app().systemMonitor;
}
MacOSFanCurveLog& MacOSFanCurveLog::shared() {
    return app().fanCurveLog;
}
AppNotificationCenter& AppNotificationCenter::shared() {
    return app().notifications;
}
DaemonClient& DaemonClient::shared() {
    return app().daemonClient;
}
HardwareCapabilityStore& HardwareCapabilityStore::shared() {
    return app().capabilityStore;
}
OnlyPowerPolicyEvidenceRecorder& OnlyPowerPolicyEvidenceRecorder::shared() {
    return app().evidenceRecorder;
}
ThermalManager& ThermalManager::shared() {
    return shell::AppComposition::production().runtime().thermalManager;
}
HeatProtectionAlertCenter& HeatProtectionAlertCenter::shared() {
    return shell::AppComposition::production().runtime().heatProtectionAlerts;
}

const shared::HardwareProfile& HardwareDetector::cachedProfile() {
    // Computed on first use, as the dashboard asks for it before the daemon's profile arrives.
    static const shared::HardwareProfile profile = [] {
        auto& parts = app();
        return detect({[&parts](const std::string& key) { return parts.nativeSMC.getValue(key); }, parts.sysctl,
                       parts.processRunner});
    }();
    return profile;
}

}  // namespace quillmar::controlcore

namespace quillmar::power {

BatteryTelemetryLog& BatteryTelemetryLog::shared() {
    return shell::AppComposition::production().parts().batteryTelemetry;
}

OnlyPowerEnergyStore& OnlyPowerEnergyStore::shared() {
    return shell::AppComposition::production().parts().onlyPowerEnergy;
}

PowerPageEnvironment& PowerPageEnvironment::shared() {
    return shell::AppComposition::production().runtime().powerPage;
}

DarkKeepAlive& DarkKeepAlive::shared() {
    return shell::AppComposition::production().parts().darkKeepAlive;
}

SafetyLockShieldController& SafetyLockShieldController::shared() {
    return shell::AppComposition::production().parts().shield;
}

VirtualDisplayManager& VirtualDisplayManager::shared() {
    return shell::AppComposition::production().parts().virtualDisplays;
}

SleepPage::Environment SleepPage::sharedEnvironment(const uikit::KitEnvironment& kit) {
    auto& composition = shell::AppComposition::production();
    auto& app = composition.parts();
    auto& runtime = composition.runtime();
    return {
        .model =
            {
                .mainQueue = qtsupport::QtMainQueue::shared(),
                .readQueue = app.sleepBatteryQueue,
                .sleep = runtime.thermalManager.sleep(),
                .capabilities = app.capabilityStore,
                .manager = runtime.sleepLink,
                .keepAwake = app.darkKeepAlive,
                .virtualDisplays = app.virtualDisplays,
                .battery = app.sleepBattery,
                .telemetry = app.batteryTelemetry,
            },
        .kit = kit,
        .makeBatteryChart = [&kit] { return new SleepHourlyBarsChart(kit, platform::SystemClock::shared()); },
    };
}

}  // namespace quillmar::power

namespace quillmar::fanpage {

const FanPresetStore& FanPresetStore::shared() {
    return shell::AppComposition::production().parts().presetStore;
}

FanPageModel::Environment FanPageModel::sharedEnvironment() {
    auto& app = shell::AppComposition::production().parts();
    return {
        .mainQueue = qtsupport::QtMainQueue::shared(),
        .presetQueue = app.presetQueue,
        .fan = controlcore::ThermalManager::shared().fan(),
        .capabilities = app.capabilityStore,
        .selectedLanguage = controlcore::ThermalManager::shared().preferences().selectedLanguage,
        .localizer = l10n::L10n::shared(),
        .sender = shell::AppComposition::production().runtime().fanConfigurationSender,
        .presetStore = app.presetStore,
        .cpuTemperature = controlcore::ThermalManager::shared().sensors().cpuTemperature,
        .refreshMacOSFanCurveAnalysis = [] { controlcore::ThermalManager::shared().refreshMacOSFanCurveAnalysis(); },
    };
}

}  // namespace quillmar::fanpage

namespace quillmar::uikit {

KitEnvironment& KitEnvironment::shared() {
    return shell::AppComposition::production().runtime().kitEnvironment;
}

}  // namespace quillmar::uikit

namespace quillmar::dashboard {
namespace {

// The main window is on screen: shown, not minimised and exposed (not wholly covered).
bool quillmarMainWindowOnScreen() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QStringLiteral("quillmar-main")) continue;
        if (!widget->isVisible() || widget->isMinimized()) continue;
        const QWindow* window = widget->windowHandle();
        if (window != nullptr && !window->isExposed()) continue;
        return true;
    }
    return false;
}

}  // namespace

DashboardEnvironment& DashboardEnvironment::shared() {
    using controlcore::ThermalManager;
    auto& app = shell::AppComposition::production().parts();
    static DaemonClientDashboardReader reader(app.daemonClient);
    static const DashboardReadbackCollector collector({
        .daemon = reader,
        .runner = app.processRunner,
        .host = app.hostStatistics,
        .processes = app.processTable,
        .memory = app.systemMonitor,
        .power = app.powerSources,
        .localizer = l10n::L10n::shared(),
        .clock = platform::SystemClock::shared(),
        .localTime = LocalTimeText::systemTimeZone(),
    });
    // After everything a collection reaches, so that it stops first at exit.
    static platform::SerialQueue collectionQueue("com.quillmar.ui.dashboard.refresh");
    static const DashboardStartupValues startup{
        .hardwareProfile = DashboardStartupValues::startupHardwareProfile(
            controlcore::HardwareCapabilityStore::shared().profile.value(),
            [] { return controlcore::HardwareDetector::cachedProfile(); }),
        .powerInfo = controlcore::PowerSourceMonitor::shared().readChargeSnapshot(),
    };
    static DesktopActivityMonitorLauncher activityMonitor;
    auto& manager = ThermalManager::shared();
    static DashboardEnvironment environment{
        .mainQueue = qtsupport::QtMainQueue::shared(),
        .collectionQueue = collectionQueue,
        .collector = collector,
        .preferences = manager.preferences(),
        .fan = manager.fan(),
        .batteryCare = manager.batteryCare(),
        .sleep = manager.sleep(),
        .sensors = manager.sensors(),
        .connection = manager.daemonConnection(),
        .hardwareProfile = controlcore::HardwareCapabilityStore::shared().profile,
        .heatAlerts = controlcore::HeatProtectionAlertCenter::shared(),
        .localizer = l10n::L10n::shared(),
        .startup = startup,
        .mainWindowOnScreen = quillmarMainWindowOnScreen,
        .activityMonitor = activityMonitor,
        .vanillaReset = app.dashboardReset,
    };
    return environment;
}

}  // namespace quillmar::dashboard

namespace quillmar::settings {

QuillmarUpdateService& QuillmarUpdateService::shared() {
    return shell::AppComposition::production().parts().updateService;
}
QuillmarActivityTelemetry& QuillmarActivityTelemetry::shared() {
    return shell::AppComposition::production().parts().activityTelemetry;
}
QuillmarStartupUpdateController& QuillmarStartupUpdateController::shared() {
    return shell::AppComposition::production().parts().startupUpdate;
}
namespace {

// Usage telemetry's collection switch: the page has stored the consent; the telemetry starts
// or stops collecting and, when stopping, deletes what it kept.
void setActivityCollectionEnabled(bool enabled) {
    QuillmarActivityTelemetry::shared().setCollectionEnabled(enabled);
}

// The stored colour theme, shown at once in every window of the app.
void applyAppThemeToWindows(const std::string& appTheme) {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* root : window->findChildren<shell::QuillmarRootView*>()) root->applyAppTheme(appTheme);
}

}  // namespace

SettingsPage::Environment SettingsPage::sharedEnvironment(const uikit::KitEnvironment& kit) {
    auto& app = shell::AppComposition::production().parts();
    return {
        .model = {
            .mainQueue = qtsupport::QtMainQueue::shared(),
            .workQueue = app.settingsWorkQueue,
            .defaults = app.defaults,
            .selectedLanguage = kit.selectedLanguage,
            .capabilities = app.capabilityStore,
            .localizer = l10n::L10n::shared(),
            .launchAtLogin = app.launchAtLogin,
            .desktop = app.settingsDesktop,
            .setActivityCollectionEnabled = setActivityCollectionEnabled,
            .applyAppTheme = applyAppThemeToWindows,
            .appVersion = [] { return InfoPlistAppVersion::ofBundle(shell::AppBundle::main().url).keys(); },
            .operatingSystemVersion =
                [&app] {
                    const auto version = app.systemVersion.operatingSystemVersion();
                    if (!version) return std::string("-");
                    return "macOS " + std::to_string(version->majorVersion) + "." +
                           std::to_string(version->minorVersion) + "." + std::to_string(version->patchVersion);
                },
            .update =
                {
                    .mainQueue = qtsupport::QtMainQueue::shared(),
                    .preparation = app.updatePreparation,
                    .installed = app.installedVersion,
                    .startupUpdate = app.startupUpdate,
                    .follower = UpdateInstallationFollower::sharedEnvironment(),
                    .recovery = app.recoveryApp,
                },
        },
        .kit = kit,
    };
}

UpdateInstallationFollower::Environment UpdateInstallationFollower::sharedEnvironment() {
    auto& parts = shell::AppComposition::production().parts();
    return {
        .daemon = parts.daemonUpdates,
        .mainQueue = qtsupport::QtMainQueue::shared(),
        .installQueue = parts.updateInstallQueue,
        .pollQueue = parts.updateStateQueue,
        .defaults = parts.defaults,
    };
}

}  // namespace quillmar::settings
