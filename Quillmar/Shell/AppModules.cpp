#include "Quillmar/Shell/AppModules.h"

#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/Shell/AppServices.h"
#include "Quillmar/Shell/PageRouter.h"

namespace quillmar::shell {

AppModules::AppModules(const AppServices& s)
    : dashboard({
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
      }),
      fanCurve({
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
      }),
      power({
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
      }),
      sleep({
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
      }),
      settings({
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
      }),
      workbench(s.workbench) {}

void AppModules::addPages(PageCatalogue& pages) {
    pages.add(PageId::dashboard, dashboard);
    pages.add(PageId::fanCurve, fanCurve);
    pages.add(PageId::power, power);
    pages.add(PageId::sleep, sleep);
    pages.add(PageId::settings, settings);
    for (const auto route : {PageId::utilityWorkbench, PageId::utilityInput, PageId::utilityDisplayAudio,
                             PageId::utilityDisks, PageId::utilityApps})
        pages.add(route, workbench);
}

}  // namespace quillmar::shell
