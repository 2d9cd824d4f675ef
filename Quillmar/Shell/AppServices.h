#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/Dashboard/ActivityMonitorLauncher.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"
#include "Quillmar/Dashboard/DashboardVanillaReset.h"
#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "Quillmar/Power/Sleep/SleepBatteryReader.h"
#include "Quillmar/Power/Sleep/SleepPageLink.h"
#include "Quillmar/Settings/RecoveryAppLauncher.h"
#include "Quillmar/Settings/SettingsDesktop.h"
#include "Quillmar/Settings/SettingsLaunchAtLogin.h"
#include "Quillmar/Settings/UpdatePreparation.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Update/AppVersionSource.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Update/UpdateInstallationDaemon.h"
#include "Quillmar/Utilities/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Views/WorkbenchDisks.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/power/PowerSources.h"
#include "platform/sysinfo/HostStatistics.h"
#include "platform/sysinfo/ProcessTable.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::shell {

// What the app's feature modules are built from: its queues, clock and texts, the central state
// object's parts, the interface through which each page reaches the daemon, this machine's
// readers and the stores pages share. The app's composition fills it once with the production
// objects; the in-process window test fills it with fakes. Everything referred to outlives the
// modules built from it.
struct AppServices {
    platform::DispatchQueue& mainQueue;
    platform::QueueFactory& queues;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    const uikit::KitEnvironment& kit;
    platform::DefaultsStore& defaults;

    // The central state object's parts.
    controlcore::PreferencesState& preferences;
    controlcore::FanState& fan;
    controlcore::BatteryCareState& batteryCare;
    controlcore::SleepState& sleep;
    const controlcore::SensorState& sensors;
    const controlcore::DaemonConnectionState& connection;
    controlcore::HardwareCapabilityStore& capabilities;
    controlcore::HeatProtectionAlertCenter& heatAlerts;
    // Renews what the system's own fan control was seen to do.
    std::function<void()> refreshMacOSFanCurveAnalysis;

    // The daemon, as each page reaches it.
    fanpage::FanConfigurationSender& fanDaemon;
    power::PowerDaemonLink& powerDaemon;
    power::SleepPageLink& sleepDaemon;
    dashboard::DashboardDaemonReader& dashboardDaemon;
    dashboard::DashboardVanillaReset& vanillaReset;
    settings::UpdateInstallationDaemon& updateDaemon;

    // This machine. Every read blocks, so the modules run them on their own queues.
    platform::ProcessRunner& processes;
    platform::HostStatistics& hostStatistics;
    platform::ProcessTable& processTable;
    const controlcore::SystemMonitor& memory;
    platform::PowerSources& powerSources;
    power::SleepBatteryReader& sleepBattery;
    std::function<controlcore::PowerSourceInfo()> readPowerSource;
    std::function<controlcore::PowerSourceInfo()> readChargeSnapshot;
    std::function<shared::HardwareProfile()> detectHardwareProfile;

    // The stores and runtimes pages share.
    const fanpage::FanPresetStore& fanPresets;
    // The app's one load of the presets at start-up (a damaged file is moved aside then).
    const fanpage::FanPresetStore::LoadResult& fanPresetsAtStart;
    power::BatteryTelemetryLog& batteryTelemetry;
    std::filesystem::path energyLog;
    power::DarkKeepAlive& keepAwake;
    power::VirtualDisplayManager& virtualDisplays;

    // The settings page's links to the desktop, the app's bundle and its updates.
    settings::SettingsLaunchAtLogin& launchAtLogin;
    settings::SettingsDesktop& desktop;
    settings::RecoveryAppLauncher& recoveryApp;
    settings::UpdatePreparation& updatePreparation;
    const settings::AppVersionSource& installedVersion;
    settings::QuillmarStartupUpdateController& startupUpdate;
    std::function<void(bool enabled)> setActivityCollectionEnabled;
    std::function<settings::InfoPlistAppVersion::Keys()> appVersion;
    std::function<std::string()> operatingSystemVersion;

    // The desktop.
    dashboard::LocalTimeText localTime;
    std::function<platform::Clock::WallTime(platform::Clock::WallTime)> startOfDay;
    std::function<bool()> mainWindowOnScreen;
    std::function<void(const std::string& appTheme)> applyAppTheme;
    dashboard::ActivityMonitorLauncher& activityMonitor;

    // The utility workbench: its model (with the areas it drives) and the input system's own
    // report of whether the app may watch and post input.
    workbench::UtilityWorkbenchModel& workbench;
    std::function<bool()> trustedForInput;
    // The input sources and the language key as the workbench page drives them.
    utilities::views::UtilityWorkbenchKeyboardTools* workbenchKeyboardTools = nullptr;
    // The system conveniences' panels on the workbench page; none where the app has none.
    const utilities::views::ConvenienceContractPanelServices* conveniencePanels = nullptr;
    // The external disks' model and benchmarks for the system category.
    const utilities::views::UtilityWorkbenchDisks* workbenchDisks = nullptr;
    // The display category's cards over the app's one blackout and pattern controller.
    utilities::views::UtilityWorkbenchDisplayTools* workbenchDisplayTools = nullptr;
    // The equaliser the audio category shows above its rows.
    utilities::equaliser::EqualizerController* workbenchEqualiser = nullptr;
};

}  // namespace quillmar::shell
