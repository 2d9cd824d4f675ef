#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/FanState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/ControlCore/HeatProtectionAlertCenter.h"
#include "Quillmar/ControlCore/PreferencesState.h"
#include "Quillmar/ControlCore/SensorState.h"
#include "Quillmar/ControlCore/SleepState.h"
#include "Quillmar/ControlCore/SystemMonitor.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/KeepAwake/KeepAwakeModule.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryTelemetryLog.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Shell/AppServices.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Update/QuillmarStartupUpdateController.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/WriteBehindDefaultsStore.h"
#include "platform/display/SimulatedDisplays.h"
#include "platform/input/SimulatedInputEventSystem.h"
#include "platform/power/SimulatedClamshellState.h"
#include "platform/power/SimulatedPowerAssertions.h"
#include "platform/power/SimulatedScreenLock.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"
#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"
#include "tests/Quillmar/Power/FakePowerDaemonLink.h"
#include "tests/Quillmar/Power/Sleep/SleepPageFixture.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/support/FakeProcessEnvironment.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/FakeUserNotificationCenter.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The app's workbench factory, keeping the simulated session's input it made within the test's
// reach (a test takes the input access away).
class WorkbenchBackendsKeepingInput final : public utilities::app::WorkbenchBackendFactory {
public:
    using WorkbenchBackendFactory::WorkbenchBackendFactory;
    platform::InputBackends input(platform::DispatchQueue& mainQueue) const override {
        auto made = WorkbenchBackendFactory::input(mainQueue);
        events_ = dynamic_cast<platform::SimulatedInputEventSystem*>(made.events.get());
        return made;
    }
    platform::SimulatedInputEventSystem* inputEvents() const { return events_; }

private:
    mutable std::atomic<platform::SimulatedInputEventSystem*> events_{nullptr};
};

// Everything the app's feature modules are built from, as fakes: the real state objects on a
// defaults domain written behind on a queue of its own into a recording store, scripted daemon
// links, and this machine's readers as fakes that announce the waits they stand for (a file, the
// daemon's socket, a process), which fail the test when the GUI thread makes them. The main queue is Qt's; every other
// queue is a serial queue of its own, as in the app, so the GUI thread is told apart from the rest.
struct FakeAppServices {
    explicit FakeAppServices(l10n::Localizer& localizer);
    ~FakeAppServices();

    shell::AppServices services();
    // The app's main window over these services and `pages`, at the size the window tests use,
    // shown; the caller waits until it is exposed. With `onboarding`, behind the onboarding gate.
    std::unique_ptr<shell::DashboardWindow> showWindow(
        const shell::PageCatalogue& pages, const shell::DaemonOutageNotice* outage = nullptr,
        std::optional<shell::QuillmarOnboardingGate::Environment> onboarding = std::nullopt);
    // A portable Mac with two fans, a battery and a lid, every control offered.
    static shared::HardwareProfile portableMac();

    l10n::Localizer& localizer;
    TempDir folder;
    controlcore::CapturedConsole console;
    qtsupport::QtMainQueue mainQueue;
    platform::SerialQueueFactory queues;

    // The defaults: the recording store below, written behind on its queue.
    RecordingDefaultsStore defaultsFile;
    platform::WriteBehindDefaultsStore defaults{defaultsFile, defaultsWrites};
    platform::SerialQueue defaultsWrites{"com.quillmar.test.defaults-writes"};

    // The central state object's parts, on their own.
    controlcore::PreferencesState preferences{defaults, {"en"}};
    controlcore::FanState fan{defaults};
    controlcore::BatteryCareState batteryCare{defaults};
    controlcore::SleepState sleep{defaults};
    controlcore::SensorState sensors;
    platform::SerialQueue capabilityQueue{"com.quillmar.test.capabilities"};
    controlcore::HardwareCapabilityStore capabilities{mainQueue, capabilityQueue, [] { return std::nullopt; }};
    controlcore::DaemonConnectionState connection{capabilities};
    controlcore::HeatProtectionAlertCenter heatAlerts{preferences, batteryCare, localizer};
    uikit::KitEnvironment kit{.selectedLanguage = preferences.selectedLanguage,
                              .hardwareProfile = capabilities.profile,
                              .localizer = localizer};

    // The daemon, as each page reaches it.
    FakeFanConfigurationSender fanDaemon{mainQueue};
    FakePowerDaemonLink powerDaemon{mainQueue};
    FakeSleepPageLink sleepDaemon{sleep, capabilities};
    FakeDashboardDaemon dashboardDaemon;
    FakeVanillaReset vanillaReset;
    FakeInstallationDaemon installationDaemon;

    // This machine.
    RecordingProcessRunner processes;
    FakeHostStatistics hostStatistics;
    FakeProcessTable processTable;
    FakeSysctl sysctl;
    controlcore::SystemMonitor memory{hostStatistics, sysctl};
    FakePowerSources powerSources;
    FakeSleepBatteryReader sleepBattery;

    // Stores and the keep-awake runtime, in the test's folder and on the session's simulations.
    fanpage::FanPresetStore fanPresets;
    // The app's start-up load of the presets, as its composition makes it; a test that wants
    // one sets it before the window shows the fan page.
    fanpage::FanPresetStore::LoadResult fanPresetsAtStart;
    platform::SerialQueue telemetryQueue{"com.quillmar.test.battery-telemetry"};
    power::BatteryTelemetryLog batteryTelemetry;
    platform::SimulatedPowerAssertions assertions;
    platform::SimulatedClamshellState lid;
    platform::SimulatedScreenLock screenLock;
    platform::SimulatedDisplays displays;
    FakeShieldWindows shieldWindows;
    power::KeepAwakeModule keepAwake;

    // The settings page's links.
    FakeLaunchAtLogin launchAtLogin{defaults};
    FakeSettingsDesktop desktop;
    FakeRecoveryApp recoveryApp;
    FakeUpdatePreparation updatePreparation;
    FixedAppVersion installedVersion{"2.0.0", "6"};
    settings::QuillmarStartupUpdateController startupUpdate{mainQueue};
    CountingActivityMonitor activityMonitor;

    // The app's own workbench below a private root in a session of no display at all: every
    // backend of every area from the app's factory (the demo's simulations, which announce the
    // waits they stand for), so whatever an area waits on from the GUI thread fails the test.
    // Built at the window's first utility route, as in the app; no daemon answers its socket.
    platform::HostRoot workbenchRoot{folder / "root"};
    WorkbenchBackendsKeepingInput workbenchBackends{workbenchRoot, environmentOf({})};
    std::unique_ptr<platform::DispatchQueue> daemonCommands = queues.makeQueue("daemon commands");
    std::unique_ptr<platform::DispatchQueue> daemonHeartbeat = queues.makeQueue("daemon heartbeat");
    controlcore::AppNotificationCenter daemonNotices;
    controlcore::DaemonClient daemon{{.socketPath = folder / "no-daemon.sock",
                                      .updateStatusPath = folder / "update-status.json",
                                      .updateStatusGroups = {},
                                      .timeoutOverride = {}},
                                     {*daemonCommands, *daemonHeartbeat},
                                     mainQueue,
                                     daemonNotices,
                                     console.console()};
    FakeUserNotificationCenter workbenchNotifications;
    utilities::app::AppWorkbench workbench{{
        .backends = workbenchBackends,
        .mainQueue = mainQueue,
        .queues = queues,
        .defaults = defaults,
        .clock = platform::SystemClock::shared(),
        .runner = processes,
        .notifications = workbenchNotifications,
        .openAddress = [](const std::string&) {},
        .kit = kit,
        .daemon = daemon,
    }};
    // The simulated session's input the workbench was built over; the workbench is built for it
    // when nothing built it yet.
    platform::SimulatedInputEventSystem& workbenchInputEvents() {
        workbench.pages();
        auto* events = workbenchBackends.inputEvents();
        if (!events) throw std::logic_error("no simulated input events");
        return *events;
    }
    // The browser style sheet the conveniences write below the workbench's root.
    std::filesystem::path browserStyleSheet() const {
        return utilities::conveniences::SystemConvenienceCoordinator::safariDirectory(workbenchRoot.home()) /
               utilities::conveniences::UtilitySafariStyleSheet::fileName;
    }
    // The file manager's preferences as the workbench keeps them below its root.
    std::optional<nlohmann::json> fileManagerPreference(const std::string& key, const std::string& domain) const {
        return platform::FileDefaultsStore(platform::FileDefaultsStore::userDomainPath(workbenchRoot, domain))
            .value(key);
    }
    // How often the window asked for the workbench's services (the app builds its workbench then).
    int workbenchRequests = 0;
};

}  // namespace quillmar::testing
