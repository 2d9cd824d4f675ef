/*
 * Chooses the platform backend for each part of the workbench from the host root, the session's
 * environment and the libraries in the build. The constructor gathers the session variables into
 * session_ once, and most of the methods pass them on to the platform's makers. The file manager,
 * browser and preference methods also ask desktop(), so that a private root does not touch the
 * user's real settings or windows. Where a library or session is lacking, the result is a
 * substitute that fails or gives a reason, an empty value or a null pointer, depending on the
 * method.
 */
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"

#include <thread>

#ifdef QUILLMAR_DESKTOP_SETTINGS
#include "Quillmar/Utilities/Conveniences/Module/DesktopFinderPreferences.h"
#endif
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"
#include "platform/audio/devices/AudioDeviceSystemFactory.h"
#include "platform/audio/route/InMemoryEqualiserRoute.h"
#if QUILLMAR_EQUALISER_PIPEWIRE
#include "platform/audio/route/PipeWireEqualiserRoute.h"
#endif
#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/filemanager/FileManagerBackends.h"
#ifdef QUILLMAR_FILEMANAGER_X11
#include "platform/filemanager/X11RunningWindowClasses.h"
#endif
#if QUILLMAR_DISPLAY_X11
#include "Quillmar/Utilities/Displays/Views/X11GlobalInputMonitors.h"
#endif

namespace quillmar::utilities::app {
namespace {

// The file manager's window classes: the user's list under the defaults key, else the common
// file managers'. Only strings count; a list of anything else falls back.
std::vector<std::string> fileManagerWindowClassesOf(const platform::DefaultsStore& defaults) {
    // Without a list under the key this stays without a value, while a list holding no strings
    // becomes an empty vector; both go to configuredFileManagerWindowClasses, which settles the
    // result. A list of "firefox" and 5 passes on just "firefox".
    std::optional<std::vector<std::string>> configured;
    if (const auto list = defaults.array(platform::kFileManagerWindowClassesKey)) {
        configured.emplace();
        for (const auto& entry : *list)
            if (entry.is_string()) configured->push_back(entry.get<std::string>());
    }
    return platform::configuredFileManagerWindowClasses(configured, platform::commonFileManagers());
}

// One of the file manager's X hooks (its windows' sizes, its new-window key) for the X session
// at "/"; none elsewhere, on Wayland or in a build without the X client library.
template <typename Hook>
std::unique_ptr<Hook> fileManagerHookOf(bool desktopX11, const std::optional<std::string>& display,
                                        const platform::DefaultsStore& defaults) {
#ifdef QUILLMAR_FILEMANAGER_X11
    // The display is dereferenced unchecked below, so desktopX11 may be true only when display has
    // a value; both callers rely on session_.x11() for that.
    if (!desktopX11) return nullptr;
    return std::make_unique<Hook>(*display, fileManagerWindowClassesOf(defaults));
#else
    (void)desktopX11;
    (void)display;
    (void)defaults;
    return nullptr;
#endif
}

// A build without the X client libraries has no way to the displays.
class NoDisplayBackends final : public platform::DisplayBackends,
                                platform::DisplayI2C,
                                platform::BrightnessKeys,
                                platform::ScreenCapture {
public:
    // The object serves as its own I2C, key and capture backend. Those bases are inherited
    // privately, so outside code reaches them through these accessors, and the references are good
    // only while this object lives.
    platform::DisplayConfiguration& configuration() override { return configuration_; }
    platform::DisplayI2C& i2c() override { return *this; }
    platform::BrightnessKeys& keys() override { return *this; }
    platform::ScreenCapture& capture() override { return *this; }

private:
    // No buses and no reply are ordinary results here, so brightness control over I2C finds
    // nothing to talk to and no exception is thrown.
    std::vector<int> busesFor(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::vector<std::uint8_t>> transact(int, const std::vector<std::uint8_t>&, std::size_t) override {
        return std::nullopt;
    }
    // False tells the caller that no key listening began, which is why stop has nothing to undo.
    bool start(std::function<void(platform::BrightnessKey)>) override { return false; }
    void stop() override {}
    // Throws rather than returning an empty list, so the caller gets the reason and does not take
    // it for a machine with no displays.
    std::vector<platform::CaptureDisplay> shareableDisplays() override { throw platform::ScreenCaptureError(reason); }
    std::unique_ptr<platform::ScreenCaptureStream> start(const platform::CaptureConfiguration&, FrameHandler,
                                                         StopHandler) override {
        throw platform::ScreenCaptureError(reason);
    }
    static constexpr const char* reason = "This build has no display support";
    platform::UnavailableDisplayConfiguration configuration_{reason};
};

}  // namespace

// session_ is filled from the members root_ and environment_, because the parameters have already
// been moved from. Members are initialised in declaration order, so both must stay declared before
// session_.
WorkbenchBackendFactory::WorkbenchBackendFactory(platform::HostRoot root, platform::ProcessEnvironment environment)
    : root_(std::move(root)),
      environment_(std::move(environment)),
      session_{.display = environment_.value("DISPLAY"),
               .waylandDisplay = environment_.value("WAYLAND_DISPLAY"),
               .type = environment_.value("XDG_SESSION_TYPE"),
               // A set-group-ID app believes none of these: the XDG defaults below its home stand.
               .desktops = platform::desktopNames(environment_.value("XDG_CURRENT_DESKTOP")),
               .folders = platform::XdgFolders::of(
                   root_.home(), environment_.value("XDG_CONFIG_HOME"), environment_.value("XDG_CONFIG_DIRS"),
                   environment_.value("XDG_DATA_HOME"), environment_.value("XDG_DATA_DIRS"))} {}

// The returned function holds copies of the desktop names, folders and display and does not
// capture this, so it can outlive the factory. Each call looks up the default folder handler again
// and, when a display was captured, the running window classes, so the answer can change during
// the session while the desktop names stay fixed.
std::function<platform::FileManagerSession()> WorkbenchBackendFactory::fileManagerSession() const {
    std::optional<std::string> display;
#ifdef QUILLMAR_FILEMANAGER_X11
    // Outside an X session display stays empty, and the function below then leaves windowClasses
    // at its default.
    if (session_.x11()) display = session_.display;
#endif
    return [desktops = session_.desktops, folders = session_.folders, display] {
        platform::FileManagerSession session{.desktops = desktops,
                                             .folderHandler = platform::defaultFolderHandler(folders, desktops)};
#ifdef QUILLMAR_FILEMANAGER_X11
        if (display) session.windowClasses = platform::x11RunningWindowClasses(*display);
#endif
        return session;
    };
}

bool WorkbenchBackendFactory::desktop() const {
    // Only the exact root "/" counts as the real desktop; a root such as "/tmp/host" gives false
    // even when the session variables describe a live desktop.
    return root_.root() == "/";
}

platform::PeripheralSession WorkbenchBackendFactory::peripheralSession() const {
    // Wayland is judged here by the presence of WAYLAND_DISPLAY alone, whereas limits() asks
    // session_.wayland(). A missing DISPLAY is passed as an empty string.
    return {.x11Display = session_.display.value_or(""), .wayland = session_.waylandDisplay.has_value()};
}

// The factory knows the root and the session type itself; the caller has to supply the other two,
// which depend on what it managed to set up.
DesktopLimits WorkbenchBackendFactory::limits(bool fileManagerWindows, bool devicesTurnTheWheel) const {
    return {
        .desktop = desktop(),
        .wayland = session_.wayland(),
        .fileManagerWindows = fileManagerWindows,
        .devicesTurnTheWheel = devicesTurnTheWheel,
    };
}

std::unique_ptr<platform::audio::AudioDeviceSystem> WorkbenchBackendFactory::audioDevices() const {
    return platform::audio::makeAudioDeviceSystem(root_, environment_);
}

platform::InputBackends WorkbenchBackendFactory::input(platform::DispatchQueue& mainQueue) const {
    return platform::makeSessionInputBackends(root_, peripheralSession(),
                                              {.display = session_.display,
                                               .waylandDisplay = session_.waylandDisplay,
                                               .sessionType = session_.type,
                                               .mainQueue = &mainQueue});
}

std::unique_ptr<platform::InputSourceSystem> WorkbenchBackendFactory::inputSources() const {
    return platform::makeSessionInputSources(root_, peripheralSession());
}

platform::PeripheralBackends WorkbenchBackendFactory::peripherals(platform::DispatchQueue& mainQueue) const {
    return platform::makePeripheralBackends(root_, peripheralSession(), mainQueue);
}

std::unique_ptr<platform::WindowSystem> WorkbenchBackendFactory::windows() const {
    return platform::makeWindowSystem(
        root_, {.display = session_.display, .sessionType = session_.type, .waylandDisplay = session_.waylandDisplay});
}

platform::network::NetworkBackends WorkbenchBackendFactory::network(const platform::ConsoleLog& console) const {
    return platform::network::makeNetworkBackends(root_, console);
}

platform::network::PeripheralBatteryBackends WorkbenchBackendFactory::batteries(
    const platform::ConsoleLog& console) const {
    return platform::network::makePeripheralBatteryBackends(root_, console, {});
}

platform::StorageBackends WorkbenchBackendFactory::storage() const {
    return platform::makeStorageBackends(root_);
}

std::unique_ptr<platform::DisplayBackends> WorkbenchBackendFactory::displays(const platform::Clock& clock) const {
#if QUILLMAR_DISPLAY_X11
    // Variables that are not set go in as empty strings. The last argument waits by putting the
    // calling thread to sleep.
    return platform::makeDisplayBackends({.x11Display = session_.display.value_or(""),
                                          .waylandDisplay = session_.waylandDisplay.value_or(""),
                                          .sessionType = session_.type.value_or("")},
                                         root_.root(), clock,
                                         [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); });
#else
    (void)clock;
    return std::make_unique<NoDisplayBackends>();
#endif
}

// A Wayland session lets the app hear its own input only, which the covers then say.
views::GlobalInputMonitorFactory WorkbenchBackendFactory::globalInputMonitors() const {
#if QUILLMAR_DISPLAY_X11
    // This test must come before the display is dereferenced below. Outside an X session the
    // caller gets a default-constructed factory.
    if (!session_.x11()) return {};
    return views::x11GlobalInputMonitors(*session_.display);
#else
    return {};
#endif
}

// PipeWire's at "/" (the in-memory one below a private root); a build without PipeWire says it
// cannot run rather than pretend.
std::shared_ptr<platform::audio::EqualiserRoute> WorkbenchBackendFactory::equaliserRoute() const {
#if QUILLMAR_EQUALISER_PIPEWIRE
    return platform::audio::makeEqualiserRoute(
        root_, root_.resolve("~/Library/Application Support/Quillmar/equaliser-route.json"));
#else
    auto route = std::make_shared<platform::audio::InMemoryEqualiserRoute>();
    // The reason is set only on the real desktop; below a private root the in-memory route is
    // returned without one, so it is not marked as unsupported.
    if (desktop()) route->setUnsupportedReason("This build has no PipeWire support");
    return route;
#endif
}

// At "/" the desktop's own preferences, put back when the app goes; without the desktop's
// settings in this build every preference says why. Below a private root the simulated domains.
DesktopFinderPreferenceBackend WorkbenchBackendFactory::finderPreferences() const {
    if (!desktop()) return {};
#ifdef QUILLMAR_DESKTOP_SETTINGS
    auto preferences = std::make_shared<conveniences::DesktopFinderPreferences>(
        root_.home() / "Library/Application Support/Quillmar/Conveniences/file-manager-settings.journal",
        platform::commonFileManagers(), fileManagerSession());
    // The transport has to be taken before preferences is moved into keeper, since the moved-from
    // pointer is null. The keeper hands ownership to the caller, who should hold it for as long as
    // the transport is used.
    auto transport = preferences->transport();
    return {.keeper = std::move(preferences), .transport = std::move(transport)};
#else
    conveniences::FinderPreferenceController::PreferenceTransport transport;
    // Reads find no value, writes are dropped and synchronize returns false, so a change is not
    // reported as made. The reason pairs the English text with its text key.
    transport.copyValue = [](const std::string&, const std::string&) { return std::optional<nlohmann::json>(); };
    transport.setValue = [](const std::optional<nlohmann::json>&, const std::string&, const std::string&) {};
    transport.synchronize = [](const std::string&) { return false; };
    transport.unavailableReason = [](const std::string&, const std::string&) {
        return std::optional<conveniences::FinderReason>(
            {"This build cannot reach the desktop's settings (GSettings).",
             workbench::UtilityWorkbenchText::key("convenience.finder_preference.no_desktop_settings")});
    };
    return {.keeper = nullptr, .transport = std::move(transport)};
#endif
}

// At "/" the desktop browser's style sheet where a browser reads one through its settings, else
// one that says no browser does; below a private root none (the folder in the root's home).
std::unique_ptr<conveniences::SafariStyleSheetFiles> WorkbenchBackendFactory::browserStyleSheet() const {
    if (!desktop()) return nullptr;
    const auto folder = root_.home() / ".local/share/epiphany";
#ifdef QUILLMAR_DESKTOP_SETTINGS
    return std::make_unique<conveniences::DesktopBrowserStyleSheet>(
        root_.home() / "Library/Application Support/Quillmar/Conveniences/browser-settings.journal", folder);
#else
    // This class is given the full path of the style sheet, while the one above is given its
    // folder and a journal.
    return std::make_unique<conveniences::NoBrowserStyleSheet>(folder / "user-stylesheet.css");
#endif
}

std::unique_ptr<platform::X11FileManagerWindowSizes> WorkbenchBackendFactory::fileManagerWindows(
    const platform::DefaultsStore& defaults) const {
    // Both conditions are needed: with a private root and DISPLAY set to ":0" the result is still
    // null, so the real session's windows are left alone.
    return fileManagerHookOf<platform::X11FileManagerWindowSizes>(desktop() && session_.x11(), session_.display,
                                                                  defaults);
}

std::unique_ptr<platform::X11FileManagerNewWindowKey> WorkbenchBackendFactory::fileManagerNewWindowKey(
    const platform::DefaultsStore& defaults) const {
    // The window classes are read from defaults during this call, so a hook that already exists is
    // not handed a list changed later. The result can be null, as for the window sizes.
    return fileManagerHookOf<platform::X11FileManagerNewWindowKey>(desktop() && session_.x11(), session_.display,
                                                                   defaults);
}

}  // namespace quillmar::utilities::app
