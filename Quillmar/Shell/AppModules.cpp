/*
 * Builds the app's six modules from one set of shared services and registers them as pages. The
 * constructor hands each module the slice of services it uses. The modules are not given one
 * another here, so what they have in common, such as the fan, sleep and battery-care objects, the
 * hardware capabilities and the queues, reaches them through those services. The pages are added
 * in a separate step after construction, and AppModules keeps ownership of the modules throughout.
 */
#include "Quillmar/Shell/AppModules.h"

#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/Dashboard/DashboardModule.h"
#include "Quillmar/FanCurve/FanCurveModule.h"
#include "Quillmar/Power/PowerModule.h"
#include "Quillmar/Power/Sleep/SleepModule.h"
#include "Quillmar/Settings/SettingsModule.h"
#include "Quillmar/Shell/AppServices.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"

namespace quillmar::shell {

// Every initialiser reads s alone, so no module depends on another having been built first. One
// service can appear under different names: s.batteryCare is batteryCare for the dashboard but
// intent for the power module, and s.batteryTelemetry is telemetryLog there but telemetry for
// sleep. Daemon access is split the other way: dashboard, fan curve, power, sleep and settings are
// each given a separate member of s. Designated initialisers must follow the field order of the
// services struct, and a field left out takes its default if it has one.
AppModules::AppModules(const AppServices& s)
    : dashboard(std::make_unique<dashboard::DashboardModule>(dashboard::DashboardServices{
          .mainQueue = s.mainQueue,
          .queues = s.queues,
          .clock = s.clock,
          .localizer = s.localizer,
          .localTime = s.localTime,
          .preferences = s.preferences,
          .fan = s.fan,
          .batteryCare = s.batteryCare,
          .sleep = s.sleep,
          .sensors = s.sensors,
          .connection = s.connection,
          .hardwareProfile = s.capabilities.profile,
          .heatAlerts = s.heatAlerts,
          .daemon = s.dashboardDaemon,
          .vanillaReset = s.vanillaReset,
          .runner = s.processes,
          .host = s.hostStatistics,
          .processes = s.processTable,
          .memory = s.memory,
          .power = s.powerSources,
          .detectHardwareProfile = s.detectHardwareProfile,
          .readChargeSnapshot = s.readChargeSnapshot,
          .mainWindowOnScreen = s.mainWindowOnScreen,
          .activityMonitor = s.activityMonitor,
      })),
      fanCurve(std::make_unique<fanpage::FanCurveModule>(fanpage::FanCurveServices{
          .mainQueue = s.mainQueue,
          .queues = s.queues,
          .fan = s.fan,
          .capabilities = s.capabilities,
          .selectedLanguage = s.preferences.selectedLanguage,
          .localizer = s.localizer,
          .sender = s.fanDaemon,
          .presetStore = s.fanPresets,
          .presetsAtStart = s.fanPresetsAtStart,
          .cpuTemperature = s.sensors.cpuTemperature,
          .refreshMacOSFanCurveAnalysis = s.refreshMacOSFanCurveAnalysis,
          .connection = &s.connection,
      })),
      power(std::make_unique<power::PowerModule>(power::PowerServices{
          .mainQueue = s.mainQueue,
          .queues = s.queues,
          .clock = s.clock,
          .kit = s.kit,
          .intent = s.batteryCare,
          .capabilities = s.capabilities,
          .daemon = s.powerDaemon,
          .readPowerSource = s.readPowerSource,
          .telemetryLog = s.batteryTelemetry,
          .energyLog = s.energyLog,
          .startOfDay = s.startOfDay,
          .sensors = s.sensors.allSensors,
          .connection = &s.connection,
      })),
      sleep(std::make_unique<power::SleepModule>(power::SleepServices{
          .mainQueue = s.mainQueue,
          .queues = s.queues,
          .clock = s.clock,
          .sleep = s.sleep,
          .capabilities = s.capabilities,
          .manager = s.sleepDaemon,
          .keepAwake = s.keepAwake,
          .virtualDisplays = s.virtualDisplays,
          .battery = s.sleepBattery,
          .telemetry = s.batteryTelemetry,
          .connection = &s.connection,
      })),
      settings(std::make_unique<settings::SettingsModule>(settings::SettingsServices{
          .mainQueue = s.mainQueue,
          .queues = s.queues,
          .defaults = s.defaults,
          .selectedLanguage = s.preferences.selectedLanguage,
          .capabilities = s.capabilities,
          .localizer = s.localizer,
          .launchAtLogin = s.launchAtLogin,
          .desktop = s.desktop,
          .setActivityCollectionEnabled = s.setActivityCollectionEnabled,
          .applyAppTheme = s.applyAppTheme,
          .appVersion = s.appVersion,
          .operatingSystemVersion = s.operatingSystemVersion,
          .updatePreparation = s.updatePreparation,
          .installedVersion = s.installedVersion,
          .startupUpdate = s.startupUpdate,
          .updateDaemon = s.updateDaemon,
          .recovery = s.recoveryApp,
      })),
      workbench(std::make_unique<utilities::views::WorkbenchModule>(s.workbench)) {}

// Stands here, where the module headers are included, because deleting through a unique_ptr needs
// the complete module type.
AppModules::~AppModules() = default;

void AppModules::addPages(PageCatalogue& pages) {
    pages.add(PageId::dashboard, *dashboard);
    pages.add(PageId::fanCurve, *fanCurve);
    pages.add(PageId::power, *power);
    pages.add(PageId::sleep, *sleep);
    pages.add(PageId::settings, *settings);
    // One workbench object serves all five routes, so whatever state it keeps is shared between
    // these pages. A further workbench route has to be added to this list to reach it.
    for (const auto route : {PageId::utilityWorkbench, PageId::utilityInput, PageId::utilityDisplayAudio,
                             PageId::utilityDisks, PageId::utilityApps})
        pages.add(route, *workbench);
}

}  // namespace quillmar::shell
