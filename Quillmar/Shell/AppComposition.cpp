// The app's production wiring: the one place that decides which queue, store and backend each
// part of the app gets. Everything below it takes its collaborators as arguments.
#include "Quillmar/Shell/AppComposition.h"

#include <chrono>
#include <utility>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/ControlCore/ThermalManagerEnvironment.h"
#include "Quillmar/Dashboard/DaemonClientDashboardReader.h"
#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"
#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "Quillmar/Power/Sleep/ThermalManagerSleepLink.h"
#include "Quillmar/Power/ThermalManagerPowerLink.h"
#include "Quillmar/Shell/AppCompositionParts.h"
#include "Quillmar/Shell/AppModules.h"
#include "Quillmar/Shell/AppServices.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "platform/core/ProcessEnvironment.h"

namespace quillmar::shell {

using namespace controlcore;

namespace {

// How long after the admission the stored utilities wait at most for the window's content to be
// painted (a desktop that is still settling may show the window late or not at all).
constexpr auto kLatestUtilitiesStart = std::chrono::seconds(2);

}  // namespace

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
          fanDaemon(thermalManager, parts.daemonClient, parts.clock),
          powerDaemon(thermalManager, parts.daemonClient),
          sleepDaemon(thermalManager),
          dashboardDaemon(parts.daemonClient),
          // The workbench learns where it runs from here alone.
          workbenchBackends(root, platform::ProcessEnvironment::current()),
          workbench({
              .backends = workbenchBackends,
              .mainQueue = mainQueue,
              .queues = parts.queues,
              .defaults = parts.defaults,
              .clock = parts.clock,
              .runner = parts.machine.processRunner,
              .notifications = parts.desktopNotifications,
              .openAddress = [&parts](const std::string& address) { parts.desktop.openURL(address); },
              .kit = kit,
              .daemon = parts.daemonClient,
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
              // Built at the first utility page shown, or by the activation after the window.
              .workbench = [this]() -> const utilities::views::WorkbenchServices& { return workbench.pages(); },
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
    utilities::app::WorkbenchBackendFactory workbenchBackends;
    utilities::app::AppWorkbench workbench;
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
    // the window it is about to show has painted its content (building the workbench and its
    // start reach files, the sound server and the X server); not at all if the app is already
    // stopping them. A window that never paints holds them back only so long.
    composition_.utilitiesAdmitted_ = true;
    composition_.startUtilitiesWhenDue();
    if (!composition_.utilitiesPosted_) {
        composition_.mainQueue_.asyncAfter(kLatestUtilitiesStart,
                                           [&composition = composition_] { composition.windowHadItsTurn(); });
    }
}

void AppComposition::windowContentPainted() {
    windowHadItsTurn();
}

void AppComposition::windowHadItsTurn() {
    windowHadItsTurn_ = true;
    for (auto& work : std::exchange(afterWindow_, {})) mainQueue_.async(std::move(work));
    startUtilitiesWhenDue();
}

void AppComposition::afterWindowsTurn(std::function<void()> work) {
    if (windowExpected_ && !windowHadItsTurn_) {
        afterWindow_.push_back(std::move(work));
    } else {
        mainQueue_.async(std::move(work));
    }
}

void AppComposition::beginDeparture() {
    if (hasRuntime()) runtime_->workbench.beginDeparture();
}

void AppComposition::renameItem(const std::string& item) {
    if (hasRuntime()) runtime_->workbench.renameItem(item);
}

void AppComposition::startUtilitiesWhenDue() {
    if (!utilitiesAdmitted_ || utilitiesPosted_ || (windowExpected_ && !windowHadItsTurn_)) return;
    utilitiesPosted_ = true;
    mainQueue_.async([this] {
        if (hasRuntime() && !utilitiesStopped_) runtime().workbench.activate();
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

controlcore::ThermalManager& AppComposition::thermalManager() {
    return runtime().thermalManager;
}

utilities::app::AppWorkbench* AppComposition::builtWorkbench() {
    return hasRuntime() ? &runtime_->workbench : nullptr;
}

void AppComposition::stopProductUtilities() {
    utilitiesStopped_ = true;
    // Tearing down never builds the runtime: a copy that was refused has nothing to hand back.
    if (hasRuntime()) runtime_->workbench.deactivate();
}

}  // namespace quillmar::shell
