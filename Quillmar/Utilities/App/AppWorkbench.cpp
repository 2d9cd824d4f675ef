#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchAreaList.h"

#include <QApplication>
#include <thread>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/App/WindowManagerApplications.h"
#ifdef QUILLMAR_DESKTOP_SETTINGS
#include "Quillmar/Utilities/App/DesktopFinderPreferences.h"
#endif
#include "Quillmar/Utilities/App/InputPeripheralsAssembly.h"
#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "Quillmar/Utilities/Audio/DeferredAudioDevices.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "Quillmar/Utilities/Displays/DisplaysAssembly.h"
#include "Quillmar/Utilities/Equaliser/EqualiserAssembly.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"
#include "Quillmar/Utilities/InputRuntime/SessionInputAccess.h"
#include "Quillmar/Utilities/InputRuntime/SessionInputRuntime.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"
#include "Quillmar/Utilities/Network/UtilityNetworkAssembly.h"
#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Views/DesktopDepartureAlerts.h"
#include "Quillmar/Utilities/Views/DesktopDisplayNotices.h"
#include "Quillmar/Utilities/Views/DesktopWorkbenchPorts.h"
#include "Quillmar/Utilities/Views/DisplayBlackoutWindows.h"
#include "Quillmar/Utilities/Views/DisplayPatternWindow.h"
#include "Quillmar/Utilities/Views/DisplayToolQtScreens.h"
#include "Quillmar/Utilities/Views/DisplayToolScreenEvents.h"
#include "Quillmar/Utilities/Views/FinderRenameDialogs.h"
#include "Quillmar/Utilities/Views/UtilityWindowSwitcherPanelView.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/WorkbenchDisks.h"
#include "Quillmar/Utilities/Views/WorkbenchModelKeyboardTools.h"
#include "Quillmar/Utilities/Views/WorkbenchModule.h"
#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "platform/audio/devices/AudioDeviceSystemFactory.h"
#include "platform/audio/route/InMemoryEqualiserRoute.h"
#if QUILLMAR_EQUALISER_PIPEWIRE
#include "platform/audio/route/PipeWireEqualiserRoute.h"
#endif
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/QueueFactory.h"
#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"
#include "platform/input/BootSession.h"
#include "platform/input/PeripheralBackends.h"
#include "platform/network/NetworkBackends.h"
#include "platform/network/PeripheralBatteryBackends.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/storage/DepartureProcesses.h"
#include "platform/storage/StorageBackends.h"
#if QUILLMAR_DISPLAY_X11
#include "Quillmar/Utilities/Views/X11GlobalInputMonitors.h"
#include "platform/display/SystemDisplays.h"
#endif

namespace quillmar::utilities::app {
namespace {

// The language the user picked, as the areas read it when they write a text.
std::function<std::string()> languageOf(const uikit::KitEnvironment& kit) {
    return [&kit] { return kit.language(); };
}

// The desktop's choice to keep the interface still: where it turns its effects off, the
// window switcher does not animate either.
bool reduceMotion() {
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

// The desktop session the input runtime's tap joins, calling back on the main queue.
platform::InputSession inputSession(const platform::ProcessEnvironment& environment,
                                    platform::DispatchQueue& mainQueue) {
    return {.display = environment.value("DISPLAY"),
            .waylandDisplay = environment.value("WAYLAND_DISPLAY"),
            .sessionType = environment.value("XDG_SESSION_TYPE"),
            .mainQueue = &mainQueue};
}

// At "/" without the desktop's settings in this build: every file manager preference says why;
// below a private root the simulated domains.
std::optional<utilities::conveniences::FinderPreferenceController::PreferenceTransport> desktopFinderFallback(
    const platform::HostRoot& root) {
    if (root.root() != "/") return std::nullopt;
    utilities::conveniences::FinderPreferenceController::PreferenceTransport transport;
    transport.copyValue = [](const std::string&, const std::string&) { return std::optional<nlohmann::json>(); };
    transport.setValue = [](const std::optional<nlohmann::json>&, const std::string&, const std::string&) {};
    transport.synchronize = [](const std::string&) { return false; };
    transport.unavailableReason = [](const std::string&, const std::string&) {
        return std::optional<utilities::conveniences::FinderReason>(
            {"This build cannot reach the desktop's settings (GSettings).",
             workbench::UtilityWorkbenchText::key("convenience.finder_preference.no_desktop_settings")});
    };
    return transport;
}

// At "/" the desktop browser's style sheet where a browser reads one through its settings, else
// one that says no browser does; below a private root none (the folder in the root's home).
std::unique_ptr<utilities::conveniences::SafariStyleSheetFiles> desktopBrowserStyleSheet(
    const platform::HostRoot& root) {
    if (root.root() != "/") return nullptr;
    const auto folder = root.home() / ".local/share/epiphany";
#ifdef QUILLMAR_DESKTOP_SETTINGS
    return std::make_unique<utilities::app::DesktopBrowserStyleSheet>(
        root.home() / "Library/Application Support/Quillmar/Conveniences/browser-settings.journal", folder);
#else
    return std::make_unique<utilities::conveniences::NoBrowserStyleSheet>(folder / "user-stylesheet.css");
#endif
}

// The file manager's window classes: the user's list under the defaults key, else the common
// file managers'. Only strings count; a list of anything else falls back.
std::vector<std::string> fileManagerWindowClassesOf(const platform::DefaultsStore& defaults) {
    std::optional<std::vector<std::string>> configured;
    if (const auto list = defaults.array(platform::kFileManagerWindowClassesKey)) {
        configured.emplace();
        for (const auto& entry : *list)
            if (entry.is_string()) configured->push_back(entry.get<std::string>());
    }
    return platform::configuredFileManagerWindowClasses(configured, platform::commonFileManagers());
}

// One of the file manager's X hooks (its windows' sizes, its new-window key) for the X session
// at "/"; none elsewhere, on Wayland or in a build without the X client library (the feature
// then says why).
template <typename Hook>
std::unique_ptr<Hook> fileManagerHookOf(const platform::HostRoot& root, const platform::ProcessEnvironment& environment,
                                        const std::vector<std::string>& windowClasses) {
#ifdef QUILLMAR_FILEMANAGER_X11
    const auto display = environment.value("DISPLAY");
    if (root.root() != "/" || !display || display->empty() || environment.value("WAYLAND_DISPLAY")) return nullptr;
    return std::make_unique<Hook>(*display, windowClasses);
#else
    (void)root;
    (void)environment;
    (void)windowClasses;
    return nullptr;
#endif
}

platform::PeripheralSession peripheralSession(const platform::ProcessEnvironment& environment) {
    return {.x11Display = environment.value("DISPLAY").value_or(""),
            .wayland = environment.value("WAYLAND_DISPLAY").has_value()};
}

// Displays: a build without the X client libraries has no way to the displays.
class NoDisplayBackends final : public platform::DisplayI2C,
                                public platform::BrightnessKeys,
                                public platform::ScreenCapture {
public:
    std::vector<int> busesFor(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::vector<std::uint8_t>> transact(int, const std::vector<std::uint8_t>&, std::size_t) override {
        return std::nullopt;
    }
    bool start(std::function<void(platform::BrightnessKey)>) override { return false; }
    void stop() override {}
    std::vector<platform::CaptureDisplay> shareableDisplays() override { throw platform::ScreenCaptureError(reason); }
    std::unique_ptr<platform::ScreenCaptureStream> start(const platform::CaptureConfiguration&, FrameHandler,
                                                         StopHandler) override {
        throw platform::ScreenCaptureError(reason);
    }
    static constexpr const char* reason = "This build has no display support";
    platform::UnavailableDisplayConfiguration configuration{reason};
};

#if QUILLMAR_DISPLAY_X11
using DisplayBackends = std::unique_ptr<platform::DisplayBackends>;
DisplayBackends makeDisplays(const AppWorkbenchServices& needs, const platform::ProcessEnvironment& environment) {
    return platform::makeDisplayBackends({.x11Display = environment.value("DISPLAY").value_or(""),
                                          .waylandDisplay = environment.value("WAYLAND_DISPLAY").value_or(""),
                                          .sessionType = environment.value("XDG_SESSION_TYPE").value_or("")},
                                         needs.root.root(), needs.clock,
                                         [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); });
}
platform::DisplayConfiguration& configurationOf(DisplayBackends& backends) {
    return backends->configuration();
}
platform::DisplayI2C& i2cOf(DisplayBackends& backends) {
    return backends->i2c();
}
platform::BrightnessKeys& keysOf(DisplayBackends& backends) {
    return backends->keys();
}
platform::ScreenCapture& captureOf(DisplayBackends& backends) {
    return backends->capture();
}
// Input anywhere in an X session ends a cover of every display; a Wayland session lets the app
// hear its own input only, which the covers then say.
utilities::views::GlobalInputMonitorFactory globalInputMonitors(const platform::ProcessEnvironment& environment) {
    const auto display = environment.value("DISPLAY");
    if (!display || display->empty() || environment.value("WAYLAND_DISPLAY")) return {};
    return utilities::views::x11GlobalInputMonitors(*display);
}
#else
utilities::views::GlobalInputMonitorFactory globalInputMonitors(const platform::ProcessEnvironment&) {
    return {};
}
using DisplayBackends = std::unique_ptr<NoDisplayBackends>;
DisplayBackends makeDisplays(const AppWorkbenchServices&, const platform::ProcessEnvironment&) {
    return std::make_unique<NoDisplayBackends>();
}
platform::DisplayConfiguration& configurationOf(DisplayBackends& backends) {
    return backends->configuration;
}
platform::DisplayI2C& i2cOf(DisplayBackends& backends) {
    return *backends;
}
platform::BrightnessKeys& keysOf(DisplayBackends& backends) {
    return *backends;
}
platform::ScreenCapture& captureOf(DisplayBackends& backends) {
    return *backends;
}
#endif

// The equaliser's route: PipeWire's at "/" (the in-memory one below a private root); a build
// without PipeWire says it cannot run rather than pretend.
std::shared_ptr<platform::audio::EqualiserRoute> makeEqualiserRoute(const platform::HostRoot& root) {
#if QUILLMAR_EQUALISER_PIPEWIRE
    return platform::audio::makeEqualiserRoute(
        root, root.resolve("~/Library/Application Support/Quillmar/equaliser-route.json"));
#else
    auto route = std::make_shared<platform::audio::InMemoryEqualiserRoute>();
    if (root.root() == std::filesystem::path("/")) route->setUnsupportedReason("This build has no PipeWire support");
    return route;
#endif
}

}  // namespace

// The conveniences' disk-eject warning through the daemon; the calls block, and the
// conveniences make them on their own work queue.
class DaemonClientDiskWarning final : public utilities::conveniences::ConvenienceDiskWarning {
public:
    explicit DaemonClientDiskWarning(controlcore::DaemonClient& daemon) : daemon_(daemon) {}
    controlcore::DiskEjectWarningReadback readback() override { return daemon_.getDiskEjectWarningReadback(); }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool suppressed) override {
        return daemon_.setDiskEjectWarningSuppressed(suppressed);
    }

private:
    controlcore::DaemonClient& daemon_;
};

// The app's one blackout and pattern controller as the workbench's teardown closes them.
class AppDisplayToolsTeardown final : public workbench::WorkbenchDisplayTools {
public:
    AppDisplayToolsTeardown(utilities::displays::DisplayBlackoutController& blackout,
                            utilities::displays::DisplayPatternController& patterns,
                            utilities::displays::DisplayToolsNotificationCenter& notices)
        : blackout_(blackout), patterns_(patterns), notices_(notices) {}

    void restoreAllCovers() override { blackout_.restoreAll(); }
    void closePattern() override { patterns_.close(); }
    void postDeactivateNotice() override { notices_.post(utilities::displays::kDeactivate); }

private:
    utilities::displays::DisplayBlackoutController& blackout_;
    utilities::displays::DisplayPatternController& patterns_;
    utilities::displays::DisplayToolsNotificationCenter& notices_;
};

// The engine answers the qmeq_ interface for as long as this lives.
struct AppEqualiserBinding {
    explicit AppEqualiserBinding(quillmar_eq::AudioEngine& engine) { quillmar_eq::bindEngine(&engine); }
    ~AppEqualiserBinding() { quillmar_eq::bindEngine(nullptr); }
    AppEqualiserBinding(const AppEqualiserBinding&) = delete;
    AppEqualiserBinding& operator=(const AppEqualiserBinding&) = delete;
};

// Declared in the order they are built; they go in reverse, the model first.
struct AppWorkbench::Areas {
    explicit Areas(const AppWorkbenchServices& needs)
        : environment(platform::ProcessEnvironment::current()),
          journal(workbench::assembleUtilityJournal(
              needs.queues, utilities::UtilityActivityLog::defaultDirectory(needs.root), needs.clock, console)),
          // Reaching the sound server is left to the first use, on the audio work queue.
          // (The needs themselves are gone by then; what they refer to is not.)
          audio([&root = needs.root, &queues = needs.queues, &mainQueue = needs.mainQueue, &defaults = needs.defaults,
                 &environment = environment, &log = *journal.log] {
              utilities::audio::DeferredAudioDevices::Built built;
              built.system = platform::audio::makeAudioDeviceSystem(root, environment);
              built.parts = utilities::audio::assembleAudioDevices({
                  .queues = queues,
                  .mainQueue = mainQueue,
                  .defaults = defaults,
                  .activityLog = log,
                  .system = *built.system,
              });
              return built;
          }),
          inputBackends(platform::makeSessionInputBackends(needs.root, peripheralSession(environment),
                                                           inputSession(environment, needs.mainQueue))),
          inputSources(platform::makeSessionInputSources(needs.root, peripheralSession(environment))),
          peripheralBackends(
              platform::makePeripheralBackends(needs.root, peripheralSession(environment), needs.mainQueue)),
          peripherals(utilities::input::assembleInputPeripherals({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .clock = needs.clock,
              .bootSession = *inputBackends.bootSession,
              .backends = peripheralBackends,
              .pause = [](platform::Clock::Duration interval) { std::this_thread::sleep_for(interval); },
          })),
          finderDefaults(platform::FileDefaultsStore::userDomainPath(
              needs.root, utilities::conveniences::FinderPreferenceController::finderDomain)),
          globalDefaults(platform::FileDefaultsStore::userDomainPath(
              needs.root, utilities::conveniences::FinderPreferenceController::globalDomain)),
#ifdef QUILLMAR_DESKTOP_SETTINGS
          desktopFinderPreferences(needs.root.root() == "/"
                                       ? std::make_unique<utilities::app::DesktopFinderPreferences>(
                                             needs.root.home() / "Library/Application Support/Quillmar/Conveniences/"
                                                                 "file-manager-settings.journal",
                                             platform::commonFileManagers())
                                       : nullptr),
          desktopPreferences(desktopFinderPreferences ? std::optional(desktopFinderPreferences->transport())
                                                      : desktopFinderFallback(needs.root)),
#else
          desktopPreferences(desktopFinderFallback(needs.root)),
#endif
          finder(utilities::conveniences::assembleFinderConveniences({
              .queues = needs.queues,
              .mainQueue = needs.mainQueue,
              .root = needs.root,
              .defaults = needs.defaults,
              .finderDomain = finderDefaults,
              .globalDomain = globalDefaults,
              .activity = *journal.log,
              .terminal = "/usr/bin/x-terminal-emulator",
              .desktopPreferences = desktopPreferences,
          })),
          fileManagerWindows(fileManagerHookOf<platform::X11FileManagerWindowSizes>(
              needs.root, environment, fileManagerWindowClassesOf(needs.defaults))),
          networkBackends(platform::network::makeNetworkBackends(needs.root, console)),
          batteryBackends(platform::network::makePeripheralBatteryBackends(needs.root, console, {})),
          network(utilities::network::assembleUtilityNetwork({
              .queues = needs.queues,
              .mainQueue = needs.mainQueue,
              .clock = needs.clock,
              .console = console,
              .root = needs.root,
              .defaults = needs.defaults,
              .backends = networkBackends,
              .batteries = *batteryBackends.batteries,
              .sleepNotices = *batteryBackends.sleepNotices,
          })),
          storageBackends(platform::makeStorageBackends(needs.root)),
          storage(utilities::storage::assembleStorage({
              .volumes = *storageBackends.volumes,
              .devices = *storageBackends.devices,
              .runner = needs.runner,
              .clock = needs.clock,
          })),
          // The disk cards' and the benchmark's model: its probes and the benchmark's runs never
          // wait on the main queue.
          diskProbeQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-probe")),
          diskWorkQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-benchmark")),
          diskModels(utilities::storage::assembleDiskModels(storage,
                                                            {
                                                                .mainQueue = needs.mainQueue,
                                                                .probeQueue = *diskProbeQueue,
                                                                .workQueue = *diskWorkQueue,
                                                                .defaults = needs.defaults,
                                                                .clock = needs.clock,
                                                                .localizer = needs.kit.localizer,
                                                                .selectedLanguage = languageOf(needs.kit),
                                                            })),
          disks{*diskModels.diskModel, diskModels.makeBenchmarkModel, needs.openAddress},
          switcherPanel(reduceMotion()),
          input(needs.root),
          inputRuntime({
              .root = needs.root,
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .clock = needs.clock,
              .console = console,
              .activityLog = *journal.log,
              .backends = inputBackends,
              .inputSources = *inputSources,
              .finder = needs.root.root() == "/"
                            ? desktopFinderControllerHooks(fileManagerWindows.get(), needs.defaults, needs.mainQueue)
                            : finderControllerHooks(*finder.renameController, *finder.windowSizeController),
              .switcherPanel = &switcherPanel,
              .beep = [] { QApplication::beep(); },
              .scrollDirection = peripheralBackends.scrollDirection.get(),
          }),
          // Safe departure: its blocking work on the disks' work queue, the applications it may
          // offer to quit from the session's window list.
          windowedApplications(inputRuntime.windows()),
          departure(utilities::storage::assembleDeparture(storage, *diskModels.diskModel,
                                                          {
                                                              .mainQueue = needs.mainQueue,
                                                              .workQueue = *diskWorkQueue,
                                                              .localizer = needs.kit.localizer,
                                                              .selectedLanguage = languageOf(needs.kit),
                                                              .processes = processes,
                                                              .applications = windowedApplications,
                                                              .alerts = departureAlerts,
                                                          })),
          // The conveniences, one owner of the input runtime.
          dockDefaults(platform::FileDefaultsStore::userDomainPath(needs.root, "com.apple.dock")),
          diskWarning(needs.daemon),
          fileManagerNewWindowKey(fileManagerHookOf<platform::X11FileManagerNewWindowKey>(
              needs.root, environment, fileManagerWindowClassesOf(needs.defaults))),
          convenienceRuntime(fileManagerNewWindowKey ? AppConvenienceInputRuntime(
                                                           inputRuntime.access(), [this] { return input.trusted(); },
                                                           fileManagerNewWindowKey.get(), needs.mainQueue)
                                                     : AppConvenienceInputRuntime(inputRuntime.access(),
                                                                                  [this] { return input.trusted(); })),
          renameDialogs([&localizer = needs.kit.localizer, language = languageOf(needs.kit)] {
              return localizer.tr("common.ok", language());
          }),
          reveal(needs.queues, console),
          desktopStyleSheet(desktopBrowserStyleSheet(needs.root)),
          renameEntries(std::make_unique<utilities::conveniences::FileManagerRenameEntries>(
              needs.root.home(), QCoreApplication::applicationFilePath().toStdString())),
          conveniences(utilities::conveniences::assembleConveniences({
              .queues = needs.queues,
              .mainQueue = needs.mainQueue,
              .root = needs.root,
              .defaults = needs.defaults,
              .dockDomain = dockDefaults,
              .diskWarning = diskWarning,
              .inputRuntime = convenienceRuntime,
              .renamePrompt = renameDialogs,
              .reveal = reveal,
              .translate = [&localizer = needs.kit.localizer, language = languageOf(needs.kit)](
                               std::string_view key) { return localizer.tr(key, language()); },
              .desktopStyleSheet = desktopStyleSheet.get(),
              .renameAction = renameEntries.get(),
              .fileManagerPreferences = finder.preferences.get(),
          })),
          conveniencePanels{
              .coordinator = *conveniences.coordinator,
              .safari = {.chooseFontFile =
                             [&kit = needs.kit](QWidget* parent) {
                                 return utilities::views::SafariStyleSettingsServices::openFontPanel(parent, kit);
                             },
                         .reveal = [this](const std::filesystem::path& item) { reveal.reveal(item); }},
          },
          displayBackends(makeDisplays(needs, environment)),
          displayRollbackQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-rollback")),
          displays(utilities::displays::assembleDisplays({
              .displays = configurationOf(displayBackends),
              .i2c = i2cOf(displayBackends),
              .keys = keysOf(displayBackends),
              .rollbackQueue = *displayRollbackQueue,
              .mainQueue = needs.mainQueue,
              .clock = needs.clock,
              .pause = [](platform::Clock::Duration wait) { std::this_thread::sleep_for(wait); },
              .colorProfileFolders = utilities::displays::colorProfileFolders(needs.root.root(), needs.root.home()),
              .journal = *journal.log,
              .capture = captureOf(displayBackends),
              .notices = displayNotices,
          })),
          displayNoticeSource(displayNotices),
          finderActions(*finder.preferences),
          notifications(needs.defaults, needs.notifications),
          // Bound now, used only by the teardown, which runs while every area still exists.
          displayToolsTeardown(blackout, patterns, displayToolNotices),
          workbench(workbench::assembleWorkbench({
              .mainQueue = needs.mainQueue,
              .queues = needs.queues,
              .defaults = needs.defaults,
              .localizer = needs.kit.localizer,
              .selectedLanguage = languageOf(needs.kit),
              .activityLog = *journal.log,
              .areas = {.audio = audio,
                        .pointer = *peripherals.pointer,
                        .finder = *finder.preferences,
                        .network = *network.monitor,
                        .storage = *storage.controller,
                        .inputRuntime = inputRuntime.access(),
                        .keyboards = *peripherals.keyboards,
                        .displays = *displays.services,
                        .batteryMonitor = *network.batteryMonitor,
                        .batteries = *network.batteryController,
                        .nas = *network.nas,
                        .finderActions = finderActions,
                        .placePicker = placePicker,
                        .notifications = notifications,
                        .mice = *peripherals.mice,
                        .aliases = *peripherals.aliases,
                        .displayTools = &displayToolsTeardown},
              .languageChanges = &needs.kit.selectedLanguage,
              .moreAreas = workbenchAreaList(needs),
          })),
          keyboardTools(*workbench.model),
          keyboardRestore(inputRuntime.keyMappings(), *inputSources, *peripherals.keyboards, *journal.log),
          displayListQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.display-list")),
          displayList(configurationOf(displayBackends), *displayListQueue, needs.mainQueue),
          blackoutWindows(displayToolScreens, needs.kit, globalInputMonitors(environment)),
          blackout(blackoutWindows, displayToolNotices),
          patternWindows(displayToolScreens),
          patterns(patternWindows, displayToolNotices),
          displayToolEvents(blackout, patterns),
          displayTools{.displays = displayList, .screens = blackoutWindows, .blackout = blackout, .patterns = patterns},
          equaliserRoute(quillmar_eq::assembleEqualiser(makeEqualiserRoute(needs.root), needs.clock)),
          equaliserBinding(*equaliserRoute.engine),
          equaliser(quillmar_eq::assembleEqualizerController({
              .mainQueue = needs.mainQueue,
              .defaults = needs.defaults,
              .clock = needs.clock,
              .localizer = needs.kit.localizer,
              .selectedLanguage = needs.kit.selectedLanguage,
              .sleepNotices = batteryBackends.sleepNotices.get(),
              .runtimeAllowed = false,
          })),
          pages{
              .model = *workbench.model,
              .trustedForInput = [this] { return input.trusted(); },
              .clock = needs.clock,
              .keyboardTools = &keyboardTools,
              .conveniencePanels = &conveniencePanels,
              .disks = &disks,
              .displayTools = &displayTools,
              .equaliser = equaliser.controller.get(),
          } {
        seedUnavailableReasons(needs);
    }

    // What is known not to work on this desktop before anyone tries, each row saying why from
    // the start rather than after a click. The pointer's touchpad is asked off the GUI thread.
    void seedUnavailableReasons(const AppWorkbenchServices& needs) {
        using F = utilities::UtilityBackendFeatureID;
        auto& model = *workbench.model;
        const auto why = [&model](F id, std::string_view text) {
            // The reasons are English source texts, worded in each language by the pack.
            model.setUnavailableReason(id, workbench::UtilityWorkbenchText::key(text));
        };
        const DesktopLimits limits{
            .desktop = needs.root.root() == "/",
            .wayland = environment.value("WAYLAND_DISPLAY").has_value() ||
                       environment.value("XDG_SESSION_TYPE") == std::optional<std::string>("wayland"),
            .fileManagerWindows = fileManagerWindows != nullptr,
            .devicesTurnTheWheel = peripheralBackends.scrollDirection != nullptr,
        };
        for (const auto& [id, text] : knownUnavailableReasons(limits)) why(id, text);
        auto* pointer = peripheralBackends.pointer.get();
        if (!pointer) return;
        conveniences.workQueue->async([pointer, &main = needs.mainQueue, &model, alive = std::weak_ptr(alive_)] {
            auto reason = pointer->unavailableReason(platform::PointerParameters::trackpadSwitch);
            if (!reason) return;
            main.async([&model, alive, reason = std::move(*reason)] {
                if (alive.lock())
                    model.setUnavailableReason(utilities::UtilityBackendFeatureID::mouseTrackpadIgnore,
                                               workbench::UtilityWorkbenchText::key(reason));
            });
        });
    }
    // What the queues post back after the areas went finds this gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    platform::ConsoleLog console;
    platform::ProcessEnvironment environment;
    workbench::UtilityJournalParts journal;
    utilities::audio::DeferredAudioDevices audio;
    // The input runtime's systems; their session ties the keyboards' journals to the X server.
    platform::InputBackends inputBackends;
    std::unique_ptr<platform::InputSourceSystem> inputSources;
    platform::PeripheralBackends peripheralBackends;
    utilities::input::InputPeripheralParts peripherals;
    // The file manager's side goes after the input runtime whose hooks reach it.
    platform::FileDefaultsStore finderDefaults;
    platform::FileDefaultsStore globalDefaults;
    // At "/": the desktop file manager's own preferences, put back when the app goes.
#ifdef QUILLMAR_DESKTOP_SETTINGS
    std::unique_ptr<utilities::app::DesktopFinderPreferences> desktopFinderPreferences;
#endif
    std::optional<utilities::conveniences::FinderPreferenceController::PreferenceTransport> desktopPreferences;
    utilities::conveniences::FinderConveniencesParts finder;
    // At "/" in an X session: the file manager's windows, whose sizes the input runtime remembers.
    std::unique_ptr<platform::X11FileManagerWindowSizes> fileManagerWindows;
    platform::network::NetworkBackends networkBackends;
    platform::network::PeripheralBatteryBackends batteryBackends;
    utilities::network::UtilityNetworkParts network;
    platform::StorageBackends storageBackends;
    utilities::storage::StorageParts storage;
    std::unique_ptr<platform::DispatchQueue> diskProbeQueue;
    std::unique_ptr<platform::DispatchQueue> diskWorkQueue;
    utilities::storage::DiskModels diskModels;
    utilities::views::UtilityWorkbenchDisks disks;
    // The switcher's panel outlives the runtime that draws on it.
    utilities::views::UtilityWindowSwitcherPanelView switcherPanel;
    utilities::input::SessionInputAccess input;
    utilities::input::SessionInputRuntime inputRuntime;
    // Safe departure goes before the disk model whose flag it holds and the runtime whose
    // windows it reads; what it asks and shows outlives it.
    platform::ProcProcessInspector processes;
    utilities::views::DesktopDepartureAlerts departureAlerts;
    WindowManagerApplications windowedApplications;
    std::unique_ptr<utilities::storage::UtilityDepartureController> departure;
    // The system conveniences, over the input runtime.
    platform::FileDefaultsStore dockDefaults;
    DaemonClientDiskWarning diskWarning;
    // At "/" in an X session: the file manager's new-window key, grabbed while it is active.
    std::unique_ptr<platform::X11FileManagerNewWindowKey> fileManagerNewWindowKey;
    AppConvenienceInputRuntime convenienceRuntime;
    utilities::views::FinderRenameDialogs renameDialogs;
    utilities::views::DesktopFileManagerReveal reveal;
    // At "/": the desktop browser's style sheet, or none that any browser reads.
    std::unique_ptr<utilities::conveniences::SafariStyleSheetFiles> desktopStyleSheet;
    std::unique_ptr<utilities::conveniences::FileManagerActionFiles> renameEntries;
    utilities::conveniences::ConveniencesParts conveniences;
    utilities::views::ConvenienceContractPanelServices conveniencePanels;
    // Displays. A rollback the queue still holds when the controller goes does nothing.
    DisplayBackends displayBackends;
    std::unique_ptr<platform::DispatchQueue> displayRollbackQueue;
    utilities::displays::UtilityDisplayNotices displayNotices;
    utilities::displays::DisplaysParts displays;
    utilities::views::DesktopDisplayNotices displayNoticeSource;
    // The file manager's actions, the file chooser and the alerts.
    utilities::views::DesktopFinderActions finderActions;
    utilities::views::DesktopPlacePicker placePicker;
    utilities::views::DesktopAlertNotifications notifications;
    AppDisplayToolsTeardown displayToolsTeardown;
    workbench::WorkbenchParts workbench;
    utilities::views::WorkbenchModelKeyboardTools keyboardTools;
    utilities::input::UtilityKeyboardRestore keyboardRestore;
    // The display category's cards. One blackout and one pattern controller serve every page;
    // each screen change and the quit take their content down.
    std::unique_ptr<platform::DispatchQueue> displayListQueue;
    utilities::displays::DisplayListModel displayList;
    utilities::displays::DisplayToolsNotificationCenter displayToolNotices;
    utilities::views::DisplayToolQtScreens displayToolScreens;
    utilities::views::DisplayBlackoutWindows blackoutWindows;
    utilities::displays::DisplayBlackoutController blackout;
    utilities::views::DisplayPatternWindows patternWindows;
    utilities::displays::DisplayPatternController patterns;
    utilities::views::DisplayToolScreenEvents displayToolEvents;
    utilities::views::UtilityWorkbenchDisplayTools displayTools;
    // The equaliser the audio category shows: its route and engine, bound to the qmeq_ interface
    // while they live, and the controller its card drives. It stays off until its runtime
    // access is switched on.
    quillmar_eq::EqualiserParts equaliserRoute;
    AppEqualiserBinding equaliserBinding;
    quillmar_eq::EqualizerControllerParts equaliser;
    // What the workbench pages are handed.
    utilities::views::WorkbenchServices pages;
};

AppWorkbench::AppWorkbench(const AppWorkbenchServices& services) : services_(services) {}

AppWorkbench::~AppWorkbench() {
    if (!areas_) return;
    // A way out that skipped the teardown still hands the devices back; the queues run what it
    // asks of them before the areas go.
    deactivate();
    // The route hands the output back before its parts go.
    areas_->equaliser.controller->shutdownSynchronously();
}

AppWorkbench::Areas& AppWorkbench::areas() {
    if (!areas_) areas_ = std::make_unique<Areas>(services_);
    return *areas_;
}

void AppWorkbench::activate() {
    auto& areas = this->areas();
    // The equaliser may reach the sound server from the admitted start on.
    areas.equaliser.controller->setRuntimeAccess(true);
    if (activated_) return;
    activated_ = true;
    active_ = true;
    // The disks' poll (a second start does nothing), the conveniences left on, then the
    // workbench's own utilities.
    areas.diskModels.diskModel->start();
    areas.conveniences.coordinator->activatePersistedUtilities();
    areas.conveniences.coordinator->activatePersistedRenameAction();
    areas.workbench.model->activatePersistedFeatures();
}

void AppWorkbench::deactivate() {
    if (!active_) return;
    active_ = false;
    areas_->workbench.model->deactivate();
}

bool AppWorkbench::restoreKeyMappings() {
    return !areas_ || areas_->keyboardRestore.restoreKeyMappings();
}

bool AppWorkbench::restoreKeyboardOverrides() {
    return !areas_ || areas_->keyboardRestore.restoreProfileOverrides();
}

void AppWorkbench::beginDeparture() {
    areas().departure->begin();
}

void AppWorkbench::renameItem(const std::string& item) {
    areas().conveniences.renameService->renameRequestedItem(item);
}

const utilities::views::WorkbenchServices& AppWorkbench::pages() {
    return areas().pages;
}

}  // namespace quillmar::utilities::app
