#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/BatteryCareState.h"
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
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"
#include "Quillmar/Utilities/Displays/DisplayListModel.h"
#include "Quillmar/Utilities/Displays/Views/DisplaysWorkbenchViews.h"
#include "Quillmar/Utilities/Network/Views/NetworkDetailSections.h"
#include "Quillmar/Utilities/Pointer/UtilitySystemPointerPreferences.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"
#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Storage/Views/StorageWorkbenchViews.h"
#include "Quillmar/Utilities/Views/WorkbenchModelKeyboardTools.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "platform/core/QueueFactory.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/WriteBehindDefaultsStore.h"
#include "platform/display/SimulatedDisplays.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "platform/power/SimulatedClamshellState.h"
#include "platform/power/SimulatedPowerAssertions.h"
#include "platform/power/SimulatedScreenLock.h"
#include "platform/storage/SimulatedStorage.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"
#include "tests/Quillmar/KeepAwake/KeepAwakeFixture.h"
#include "tests/Quillmar/Power/FakePowerDaemonLink.h"
#include "tests/Quillmar/Power/Sleep/SleepPageFixture.h"
#include "tests/Quillmar/Settings/SettingsPageFixture.h"
#include "tests/Quillmar/Update/UpdateFakes.h"
#include "tests/Quillmar/Utilities/Displays/DisplayToolsFakes.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/GuardedWorkbenchBackends.h"
#include "tests/support/GuiThreadGuard.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The daemon's disk-eject warning, checked: it is the daemon's socket.
struct GuardedDiskWarning final : utilities::conveniences::ConvenienceDiskWarning {
    controlcore::DiskEjectWarningReadback readback() override {
        GuiThreadGuard::check("the daemon's socket (the disk-eject warning)");
        return {controlcore::DiskEjectWarningState{suppressed, false}, std::nullopt};
    }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool value) override {
        GuiThreadGuard::check("the daemon's socket (the disk-eject warning)");
        suppressed = value;
        return controlcore::DiskEjectWarningState{suppressed, false};
    }
    std::atomic<bool> suppressed = false;
};

// The dashboard's daemon, checked: its reads block, so none may come from the GUI thread.
class GuardedDashboardDaemon final : public dashboard::DashboardDaemonReader {
public:
    explicit GuardedDashboardDaemon(dashboard::DashboardDaemonReader& inner) : inner_(inner) {}
    std::optional<controlcore::DaemonStatus> getStatus() override {
        GuiThreadGuard::check("the daemon's socket (get_status)");
        return inner_.getStatus();
    }
    std::optional<shared::HardwareProfileReply> getHardwareProfile() override {
        GuiThreadGuard::check("the daemon's socket (get_hardware_profile)");
        return inner_.getHardwareProfile();
    }
    std::optional<shared::SystemSnapshot> getSystemSnapshot() override {
        GuiThreadGuard::check("the daemon's socket (get_system_snapshot)");
        return inner_.getSystemSnapshot();
    }
    std::optional<dashboard::DashboardPowerPolicy> getPowerPolicyState() override {
        GuiThreadGuard::check("the daemon's socket (get_power_policy_state)");
        return inner_.getPowerPolicyState();
    }
    std::optional<std::vector<shared::EvidenceEvent>> getEvidenceEvents(
        std::int64_t limit, const std::optional<std::string>& policyPrefix) override {
        GuiThreadGuard::check("the daemon's socket (get_evidence_events)");
        return inner_.getEvidenceEvents(limit, policyPrefix);
    }

private:
    dashboard::DashboardDaemonReader& inner_;
};

// The update card's daemon, checked the same way.
class GuardedInstallationDaemon final : public settings::UpdateInstallationDaemon {
public:
    explicit GuardedInstallationDaemon(settings::UpdateInstallationDaemon& inner) : inner_(inner) {}
    InstallAnswer installUserInitiatedUpdatePackage(const Package& package) override {
        GuiThreadGuard::check("the daemon's socket (install_update_package)");
        return inner_.installUserInitiatedUpdatePackage(package);
    }
    std::optional<shared::UpdateInstallationRecord> getUpdateInstallationState() override {
        GuiThreadGuard::check("the daemon's socket (get_update_installation_state)");
        return inner_.getUpdateInstallationState();
    }

private:
    settings::UpdateInstallationDaemon& inner_;
};

// The sleep page's battery, checked: it reads the simulated Mac.
class GuardedSleepBattery final : public power::SleepBatteryReader {
public:
    explicit GuardedSleepBattery(power::SleepBatteryReader& inner) : inner_(inner) {}
    controlcore::PowerSourceInfo readChargeSnapshot() override {
        GuiThreadGuard::check("the battery (the simulator's socket)");
        return inner_.readChargeSnapshot();
    }
    std::optional<std::int64_t> batteryLevel() override {
        GuiThreadGuard::check("the battery (the simulator's socket)");
        return inner_.batteryLevel();
    }

private:
    power::SleepBatteryReader& inner_;
};

// The workbench's areas, checked: the model must reach them only from its work queues. Where an
// area's own code is used, its platform interfaces are the checked ones.
struct GuardedWorkbenchAreas {
    explicit GuardedWorkbenchAreas(platform::DispatchQueue& mainQueue)
        : pointer(guardedPointerSystem, mainQueue, pointerClock, [this](auto by) { pointerClock.advance(by); }) {}

    struct Audio final : utilities::audio::UtilityAudioController {
        using Direction = utilities::audio::UtilityAudioDirection;
        template <class Work>
        auto guarded(Work&& work) {
            GuiThreadGuard::check("the sound server");
            return work();
        }
        void setOnChange(ChangeCallback callback) override { inner.setOnChange(std::move(callback)); }
        void setOnAutomationError(AutomationErrorCallback callback) override {
            inner.setOnAutomationError(std::move(callback));
        }
        std::vector<utilities::audio::UtilityAudioDevice> devices(Direction d) override {
            return guarded([&] { return inner.devices(d); });
        }
        void setAutomation(bool p, bool v) override {
            guarded([&] { inner.setAutomation(p, v); });
        }
        AutomationState automationState() override {
            return guarded([&] { return inner.automationState(); });
        }
        std::map<Direction, std::string> automationFailures() override {
            return guarded([&] { return inner.automationFailures(); });
        }
        void setOrder(const std::vector<std::string>& order, Direction d) override {
            guarded([&] { inner.setOrder(order, d); });
        }
        bool isIncluded(const std::string& uid, Direction d) override {
            return guarded([&] { return inner.isIncluded(uid, d); });
        }
        void setIncluded(bool included, const std::string& uid, Direction d) override {
            guarded([&] { inner.setIncluded(included, uid, d); });
        }
        void forget(const std::string& uid, Direction d) override {
            guarded([&] { inner.forget(uid, d); });
        }
        void select(const std::string& uid, Direction d) override {
            guarded([&] { inner.select(uid, d); });
        }
        std::string currentDefaultUID(Direction d) override {
            return guarded([&] { return inner.currentDefaultUID(d); });
        }
        void setVolume(float volume, const std::string& uid, Direction d) override {
            guarded([&] { inner.setVolume(volume, uid, d); });
        }
        void setMicrophoneMuted(bool muted) override {
            guarded([&] { inner.setMicrophoneMuted(muted); });
        }
        bool microphoneMuted() override {
            return guarded([&] { return inner.microphoneMuted(); });
        }
        float balance() override {
            return guarded([&] { return inner.balance(); });
        }
        void setBalance(float value) override {
            guarded([&] { inner.setBalance(value); });
        }
        utilities::audio::UtilityOutputSampleRateSnapshot outputSampleRate() override {
            return guarded([&] { return inner.outputSampleRate(); });
        }
        utilities::audio::UtilityOutputSampleRateSnapshot setOutputSampleRate(
            double rate, const utilities::audio::UtilityOutputSampleRateSnapshot& expected) override {
            return guarded([&] { return inner.setOutputSampleRate(rate, expected); });
        }
        workbench::testing::FakeAudio inner;
    };
    struct Finder final : utilities::conveniences::UtilityInputFinderController {
        bool setLiveFinderPathBar(bool enabled) override {
            GuiThreadGuard::check("the file manager's window");
            return inner.setLiveFinderPathBar(enabled);
        }
        std::optional<nlohmann::json> copyPreferenceValue(const std::string& key, const std::string& domain) override {
            GuiThreadGuard::check("the file manager's preferences");
            return inner.copyPreferenceValue(key, domain);
        }
        std::vector<std::string> calls;
        workbench::testing::FakeFinder inner{calls};
    };

    Audio audio;
    // The pointer settings and the trackpad switch, simulated.
    platform::SimulatedPointerParameters pointerSystem;
    GuardedPointerParameters guardedPointerSystem{pointerSystem};
    platform::ManualClock pointerClock;
    utilities::input::UtilitySystemPointerPreferences pointer;
    Finder finder;
    workbench::testing::FakeNetwork network;
    platform::SimulatedStorage volumes;
    GuardedStorageVolumes guardedVolumes{volumes};
    GuardedStorageDevices guardedDisks{volumes};
    RecordingProcessRunner lsof;
    GuardedProcessRunner guardedLsof{lsof};
    utilities::storage::UtilityStorageController storage{guardedVolumes, guardedDisks, guardedLsof};
    // Peripheral batteries, network volumes and the file manager's actions.
    workbench::testing::FakeBatteryMonitor batteryMonitor;
    platform::network::SimulatedPeripheralBatteries batterySource;
    GuardedPeripheralBatteries guardedBatterySource{batterySource};
    utilities::network::UtilityPeripheralBatteryController batteries{guardedBatterySource};
    platform::network::SimulatedMountedVolumes mounts;
    GuardedMountedVolumes guardedMounts{mounts};
    utilities::network::UtilityNASController nas{guardedMounts};
    workbench::testing::FakeFinderActions finderActions;
    workbench::testing::FakePlacePicker picker;
    workbench::testing::FakeNotifications notifications;
    platform::SimulatedHidDeviceManager mouseManager;
    GuardedHidDeviceManager guardedMouseManager{mouseManager};
    platform::ManualClock mouseClock;
    utilities::input::UtilityMouseProfileMonitor mice{guardedMouseManager, mouseClock};
    platform::InMemoryDefaultsStore aliasDefaults;
    utilities::input::UtilityPeripheralAliasStore aliases{aliasDefaults};
};

// Everything the app's feature modules are built from, as fakes: the real state objects on a
// defaults domain written behind on a queue of its own into a recording store, scripted daemon
// links, and this machine's readers as fakes that fail the test when the GUI thread calls them
// (a file, the daemon's socket, a process). The main queue is Qt's; every other queue is a
// serial queue of its own, as in the app, so the GUI thread is told apart from the rest.
struct FakeAppServices {
    explicit FakeAppServices(l10n::Localizer& localizer);
    ~FakeAppServices();

    shell::AppServices services();
    // The app's main window over these services and `pages`, at the size the window tests use,
    // shown; the caller waits until it is exposed.
    std::unique_ptr<shell::DashboardWindow> showWindow(const shell::PageCatalogue& pages,
                                                       const shell::DaemonOutageNotice* outage = nullptr);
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
    GuardedDashboardDaemon guardedDashboardDaemon{dashboardDaemon};
    FakeVanillaReset vanillaReset;
    FakeInstallationDaemon installationDaemon;
    GuardedInstallationDaemon guardedInstallationDaemon{installationDaemon};

    // This machine.
    RecordingProcessRunner processes;
    GuardedProcessRunner guardedProcesses{processes};
    FakeHostStatistics hostStatistics;
    GuardedHostStatistics guardedHostStatistics{hostStatistics};
    FakeProcessTable processTable;
    GuardedProcessTable guardedProcessTable{processTable};
    FakeSysctl sysctl;
    controlcore::SystemMonitor memory{guardedHostStatistics, sysctl};
    FakePowerSources powerSources;
    GuardedPowerSources guardedPowerSources{powerSources};
    FakeSleepBatteryReader sleepBattery;
    GuardedSleepBattery guardedSleepBattery{sleepBattery};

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

    // The utility workbench over its areas' fakes, on work queues of its own.
    platform::ConsoleLog workbenchConsole{[](const std::string&) {}};
    GuardedWorkbenchAreas workbenchAreas{mainQueue};
    // The input runtime and the keyboards, simulated on a clock of their own.
    platform::ManualClock workbenchInputClock;
    std::unique_ptr<platform::DispatchQueue> keyboardQueue = queues.makeQueue("keyboards");
    workbench::testing::SimulatedWorkbenchInput workbenchInput{workbenchInputClock, mainQueue, defaults,
                                                               *keyboardQueue};
    workbench::UtilityJournalParts workbenchJournal;
    // Displays: the simulated panel and monitors.
    std::unique_ptr<platform::DispatchQueue> displayRollbackQueue = queues.makeQueue("display rollback");
    workbench::testing::SimulatedDisplayArea workbenchDisplays{
        platform::SystemClock::shared(), mainQueue, *displayRollbackQueue, *workbenchJournal.log, folder / "icc"};
    // The display category's cards: the displays' list over the simulated set, the blackout and
    // the patterns over recording surfaces with one screen.
    std::unique_ptr<platform::DispatchQueue> displayListQueue = queues.makeQueue("display list");
    utilities::displays::DisplayListModel displayList{workbenchDisplays.set, *displayListQueue, mainQueue};
    FakeBlackoutSurface blackoutSurface;
    FakePatternSurface patternSurface;
    utilities::displays::DisplayToolsNotificationCenter displayToolNotices;
    utilities::displays::DisplayBlackoutController displayBlackout{blackoutSurface, displayToolNotices};
    utilities::displays::DisplayPatternController displayPatterns{patternSurface, displayToolNotices};
    utilities::views::UtilityWorkbenchDisplayTools displayTools{displayList, blackoutSurface, displayBlackout,
                                                                displayPatterns};
    // The audio and display areas' own work queues, as their modules make them.
    std::unique_ptr<platform::DispatchQueue> workbenchAudioQueue = queues.makeQueue("test.workbench.audio");
    std::unique_ptr<platform::DispatchQueue> workbenchDisplayQueue = queues.makeQueue("test.workbench.display");
    utilities::views::DisplaysWorkbenchViews displayViews{displayTools};
    workbench::WorkbenchParts workbench;
    utilities::views::WorkbenchModelKeyboardTools workbenchKeyboardTools{*workbench.model};
    // The system conveniences: the daemon's disk warning, the demo's dock, the input runtime
    // through the composition's adapter and the browser style sheet in the test's folder.
    GuardedDiskWarning diskWarning;
    platform::InMemoryDefaultsStore dockDomain;
    utilities::conveniences::SimulatedDockPreferenceTools dockTools{dockDomain};
    utilities::app::AppConvenienceInputRuntime convenienceRuntime{workbenchInput.runtime,
                                                                  [this] { return trustedForInput; }};
    utilities::conveniences::SafariStyleSheetFolder safariFolder{
        utilities::conveniences::SystemConvenienceCoordinator::safariDirectory(folder / "home")};
    GuardedSafariStyleSheetFiles safariFiles{safariFolder};
    platform::SerialQueue convenienceWork{"com.quillmar.test.conveniences"};
    // The file manager's display preferences in simulated domains, read and written only off
    // the GUI thread.
    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    platform::UnavailableFinderWindowSurface finderWindow;
    static utilities::conveniences::FinderPreferenceController::PreferenceTransport guardedFinderTransport(
        utilities::conveniences::FinderPreferenceController::PreferenceTransport inner) {
        auto guarded = inner;
        guarded.copyValue = [inner](const std::string& key, const std::string& domain) {
            GuiThreadGuard::check("the file manager's preferences");
            return inner.copyValue(key, domain);
        };
        guarded.setValue = [inner](const std::optional<nlohmann::json>& value, const std::string& key,
                                   const std::string& domain) {
            GuiThreadGuard::check("the file manager's preferences");
            inner.setValue(value, key, domain);
        };
        return guarded;
    }
    utilities::conveniences::FinderPreferenceController finderPreferences{
        guardedFinderTransport(
            utilities::conveniences::FinderPreferenceController::PreferenceTransport::over(finderDomain, globalDomain)),
        finderWindow, "/bin/true"};
    utilities::conveniences::SystemConvenienceCoordinator conveniences{
        {mainQueue, convenienceWork, defaults, diskWarning, dockTools, convenienceRuntime, safariFiles, nullptr,
         &finderPreferences},
        nullptr};
    utilities::views::ConvenienceContractPanelServices conveniencePanels{
        conveniences, {[](QWidget*) { return std::optional<std::filesystem::path>(); }, [](const auto&) {}}};
    utilities::views::ConvenienceWorkbenchViews convenienceViews{conveniencePanels};
    bool trustedForInput = true;
    // The disk cards and the benchmark over the simulated volumes, with queues of their own.
    utilities::storage::StorageParts diskParts =
        utilities::storage::assembleStorage({.volumes = workbenchAreas.guardedVolumes,
                                             .devices = workbenchAreas.guardedDisks,
                                             .runner = workbenchAreas.guardedLsof,
                                             .clock = platform::SystemClock::shared()});
    std::unique_ptr<platform::DispatchQueue> diskProbeQueue = queues.makeQueue("disk probes");
    std::unique_ptr<platform::DispatchQueue> diskWorkQueue = queues.makeQueue("disk benchmark");
    utilities::storage::DiskModels diskModels = utilities::storage::assembleDiskModels(
        diskParts, {.mainQueue = mainQueue,
                    .probeQueue = *diskProbeQueue,
                    .workQueue = *diskWorkQueue,
                    .defaults = defaults,
                    .clock = platform::SystemClock::shared(),
                    .localizer = localizer,
                    .selectedLanguage = [this] { return preferences.selectedLanguage.value(); }});
    utilities::views::UtilityWorkbenchDisks workbenchDisks{*diskModels.diskModel, diskModels.makeBenchmarkModel,
                                                           [](const std::string&) {}};
    utilities::views::StorageWorkbenchViews diskViews{workbenchDisks};
    utilities::views::AudioWorkbenchViews audioViews;
    utilities::views::PointerWorkbenchViews pointerViews;
    utilities::views::NetworkWorkbenchViews networkViews;
    // What the workbench pages take: the model over the fakes, nothing else of the app's.
    utilities::views::WorkbenchServices workbenchPages{
        .model = *workbench.model,
        .trustedForInput = [this] { return trustedForInput; },
        // The lockout's instants come from the simulated input's clock; the overlay counts on it.
        .clock = workbenchInputClock,
        .keyboardTools = &workbenchKeyboardTools,
        .disks = &workbenchDisks,
        .areaViews = {&audioViews, &diskViews, &displayViews, &convenienceViews, &pointerViews, &networkViews},
    };
    // How often the window asked for the workbench's services (the app builds its workbench then).
    int workbenchRequests = 0;
};

}  // namespace quillmar::testing
