#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "Quillmar/ControlCore/PowerSourceInfo.h"
#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "platform/core/Clock.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::platform {
class DefaultsStore;
class DispatchQueue;
class HostStatistics;
class PowerSources;
class ProcessRunner;
class ProcessTable;
class QueueFactory;
}  // namespace quillmar::platform
namespace quillmar::l10n {
class Localizer;
}
namespace quillmar::uikit {
struct KitEnvironment;
}
namespace quillmar::controlcore {
class BatteryCareState;
class DaemonConnectionState;
class FanState;
class HardwareCapabilityStore;
class HeatProtectionAlertCenter;
class PreferencesState;
class SensorState;
class SleepState;
class SystemMonitor;
}  // namespace quillmar::controlcore
namespace quillmar::fanpage {
class FanConfigurationSender;
}
namespace quillmar::power {
class BatteryTelemetryLog;
class DarkKeepAlive;
class PowerDaemonLink;
class SleepBatteryReader;
class SleepPageLink;
class VirtualDisplayManager;
}  // namespace quillmar::power
namespace quillmar::dashboard {
class ActivityMonitorLauncher;
class DashboardDaemonReader;
class DashboardVanillaReset;
}  // namespace quillmar::dashboard
namespace quillmar::settings {
class AppVersionSource;
class QuillmarStartupUpdateController;
class RecoveryAppLauncher;
class SettingsDesktop;
class SettingsLaunchAtLogin;
class UpdateInstallationDaemon;
class UpdatePreparation;
}  // namespace quillmar::settings
namespace quillmar::utilities::views {
struct WorkbenchServices;
}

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

    // The utility workbench, as its pages take it, built at the first call: the app builds it
    // whole (`AppWorkbench`), the window test over its areas' fakes.
    std::function<const utilities::views::WorkbenchServices&()> workbench;
};

}  // namespace quillmar::shell
