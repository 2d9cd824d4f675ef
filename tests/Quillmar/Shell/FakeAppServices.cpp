/*
 * Assembles the app's service bundle from fakes, simulations and real state objects, and opens the
 * real main window on it for tests. The constructor brings the members to a starting state: a
 * portable Mac already detected, a healthy daemon, a battery at 76 percent. services() then hands
 * those same members to whatever builds the pages, and showWindow() puts finished pages into a
 * window that shares the defaults, localizer and preferences. Both give out closures that capture
 * this object, so it has to outlive the bundle and the window. The paths named here lie below one
 * temporary folder.
 */
#include "tests/Quillmar/Shell/FakeAppServices.h"

#include "Quillmar/Dashboard/LocalTimeText.h"
#include "Quillmar/Power/OnlyPowerEnergyStore.h"

namespace quillmar::testing {

using nlohmann::json;

// Members are initialised in the order the header declares them, whatever the order of this list.
// The telemetry log takes telemetryQueue and the keep-awake module takes the simulated lid, screen
// lock, displays and assertions, so each of these must stay declared above the member that uses
// it.
FakeAppServices::FakeAppServices(l10n::Localizer& localizer_)
    : localizer(localizer_),
      fanPresets({
          .presetsURL = folder / "Application Support/Quillmar/presets.json",
          .legacyDefaults = defaults,
          .clock = platform::SystemClock::shared(),
          .console = console.console(),
      }),
      batteryTelemetry({.logURL = folder / "battery-telemetry.jsonl", .onlyPowerStudyLogURL = folder / "samples.jsonl"},
                       platform::SystemClock::shared(), telemetryQueue),
      keepAwake({
          .mainQueue = mainQueue,
          .queues = queues,
          .clock = platform::SystemClock::shared(),
          .assertions = assertions,
          .clamshell = lid,
          .screenLock = screenLock,
          .displays = displays,
          .shieldWindows = shieldWindows,
          .processes = processes,
          .defaults = defaults,
          .debugLog = folder / "Logs/quillmar_app.log",
          .releaseSignal = folder / "run/quillmar_release_safety_shield",
          .console = console.console(),
      }) {
    fan.finishRestoring();
    // The store's own detection function returns nothing, so the profile is put in by hand. It
    // goes in before the loaded flag, so that an observer woken by the flag already finds the
    // hardware.
    capabilities.profile.set(portableMac());
    capabilities.isLoaded.set(true);
    keepAwake.attach(sleep);
    scriptHealthyDaemon(dashboardDaemon);
    // Each process request is answered with empty output, so code that starts a tool gets a reply
    // without the tool running.
    processes.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::exited(""); });
    hostStatistics.cpu = platform::HostCPULoadInfo{};
    hostStatistics.vm = platform::VMStatistics64{};
    // 76 of 100 is 76 percent, on battery. The charge reader in services() reports the same state;
    // change both together, or pages reading different sources would disagree.
    powerSources.descriptions = {
        {{"Current Capacity", 76}, {"Max Capacity", 100}, {"Power Source State", "Battery Power"}}};
}

FakeAppServices::~FakeAppServices() = default;

// Serves both as the profile the constructor stores and as the result of detectHardwareProfile, so
// detecting again yields the same machine.
shared::HardwareProfile FakeAppServices::portableMac() {
    shared::HardwareProfile profile;
    profile.modelIdentifier = "MacBookPro18,3";
    profile.fanCount = 2;
    profile.hasBattery = true;
    profile.supportsClamshell = true;
    profile.supportsSMCFanControl = true;
    profile.supportsSafeFanControl = true;
    profile.supportsBatterySMCControl = true;
    return profile;
}

shell::AppServices FakeAppServices::services() {
    // Each stands for a wait on the machine, so it says so as the real one's primitive does.
    const auto waitingOn = [](const char* what, auto read) {
        // The reader is copied into the closure, which is called after services() has returned.
        // The label is kept as a bare pointer, so pass a string literal.
        return [what, read] {
            // Declared before the read so that the announced wait spans it.
            platform::BlockingCall blocking{"simulator socket round trip", what};
            return read();
        };
    };
    const auto charge = [] {
        controlcore::PowerSourceInfo info;
        info.batteryPercent = 76;
        info.powerSourceState = "Battery Power";
        return info;
    };
    // energyLog names the same samples.jsonl that the constructor gave the battery telemetry as
    // its study log; the two paths must stay equal.
    return {
        .mainQueue = mainQueue,
        .queues = queues,
        .clock = platform::SystemClock::shared(),
        .localizer = localizer,
        .kit = kit,
        .defaults = defaults,
        .preferences = preferences,
        .fan = fan,
        .batteryCare = batteryCare,
        .sleep = sleep,
        .sensors = sensors,
        .connection = connection,
        .capabilities = capabilities,
        .heatAlerts = heatAlerts,
        .refreshMacOSFanCurveAnalysis = [] {},
        .fanDaemon = fanDaemon,
        .powerDaemon = powerDaemon,
        .sleepDaemon = sleepDaemon,
        .dashboardDaemon = dashboardDaemon,
        .vanillaReset = vanillaReset,
        .updateDaemon = installationDaemon,
        .processes = processes,
        .hostStatistics = hostStatistics,
        .processTable = processTable,
        .memory = memory,
        .powerSources = powerSources,
        .sleepBattery = sleepBattery,
        .readPowerSource = waitingOn("power source", charge),
        .readChargeSnapshot = waitingOn("charge snapshot", charge),
        .detectHardwareProfile = waitingOn("hardware detection", portableMac),
        .fanPresets = fanPresets,
        .fanPresetsAtStart = fanPresetsAtStart,
        .batteryTelemetry = batteryTelemetry,
        .energyLog = folder / "samples.jsonl",
        .keepAwake = keepAwake.keepAwake(),
        .virtualDisplays = keepAwake.virtualDisplays(),
        .launchAtLogin = launchAtLogin,
        .desktop = desktop,
        .recoveryApp = recoveryApp,
        .updatePreparation = updatePreparation,
        .installedVersion = installedVersion,
        .startupUpdate = startupUpdate,
        .setActivityCollectionEnabled = [](bool) {},
        .appVersion = [] { return settings::InfoPlistAppVersion::Keys{.shortVersion = "2.0.0", .bundleVersion = "6"}; },
        .operatingSystemVersion = [] { return std::string("macOS 14.5.0"); },
        .localTime = dashboard::LocalTimeText::fixedOffset(std::chrono::seconds(0)),
        .startOfDay = power::OnlyPowerEnergyStore::localStartOfDay,
        .mainWindowOnScreen = [] { return true; },
        .applyAppTheme = [](const std::string&) {},
        .activityMonitor = activityMonitor,
        .workbench = [this]() -> const utilities::views::WorkbenchServices& {
            // Only requests through this closure are counted; workbenchInputEvents() calls pages()
            // directly and leaves the number alone.
            ++workbenchRequests;
            return workbench.pages();
        },
    };
}

std::unique_ptr<shell::DashboardWindow> FakeAppServices::showWindow(
    const shell::PageCatalogue& pages, const shell::DaemonOutageNotice* outage,
    std::optional<shell::QuillmarOnboardingGate::Environment> onboarding) {
    // The language closures read the preference at each call, so a language chosen while the
    // window is open is seen at the next one.
    auto window = std::make_unique<shell::DashboardWindow>(
        shell::DashboardWindow::Environment{
            .defaults = defaults,
            .localizer = localizer,
            .language = [this] { return preferences.selectedLanguage.value(); },
        },
        shell::MainSplitView::Environment{
            .kit = kit,
            .pages = pages,
            .closeLanguage = [this] { return preferences.selectedLanguage.value(); },
            .sidebarActions = {},
            .outageNotice = outage,
        },
        std::move(onboarding));
    window->resize(1180, 820);
    window->show();
    return window;
}

}  // namespace quillmar::testing
