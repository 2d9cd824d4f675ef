#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/Conveniences/Module/DesktopFinderPreferenceBackend.h"
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/display/SystemDisplays.h"
#include "platform/filemanager/FileManagerChoice.h"
#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"
#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "platform/input/PeripheralBackends.h"
#include "platform/network/NetworkBackends.h"
#include "platform/network/PeripheralBatteryBackends.h"
#include "platform/storage/StorageBackends.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::platform::audio {
class AudioDeviceSystem;
class EqualiserRoute;
}  // namespace quillmar::platform::audio

namespace quillmar::utilities::app {

// The file manager's preferences as the desktop keeps them (the conveniences' module takes them).
using conveniences::DesktopFinderPreferenceBackend;

// The one place the workbench learns where it runs: the host root and the session's
// environment, both handed in by the app's composition, decide every backend an area is built
// over (the real facility, the reason it is unavailable, or the demo's simulation below a
// private root). No area reads either for itself. Must outlive every backend it made; the
// calls make a new backend each time and start nothing. Whoever needs other backends (the tests'
// checked ones) overrides the making calls; the workbench takes every backend from them.
class WorkbenchBackendFactory {
public:
    WorkbenchBackendFactory(platform::HostRoot root, platform::ProcessEnvironment environment);
    virtual ~WorkbenchBackendFactory() = default;
    WorkbenchBackendFactory(const WorkbenchBackendFactory&) = delete;
    WorkbenchBackendFactory& operator=(const WorkbenchBackendFactory&) = delete;

    // Where the areas keep their files.
    const platform::HostRoot& root() const { return root_; }
    // Whether it runs on the user's desktop (at "/"), not the demo below a private root.
    bool desktop() const;
    // What is known not to work on this desktop before anyone tries.
    DesktopLimits limits(bool fileManagerWindows, bool devicesTurnTheWheel) const;

    virtual std::unique_ptr<platform::audio::AudioDeviceSystem> audioDevices() const;
    // The input runtime's systems, calling back on `mainQueue`.
    virtual platform::InputBackends input(platform::DispatchQueue& mainQueue) const;
    virtual std::unique_ptr<platform::InputSourceSystem> inputSources() const;
    virtual platform::PeripheralBackends peripherals(platform::DispatchQueue& mainQueue) const;
    virtual std::unique_ptr<platform::WindowSystem> windows() const;
    virtual platform::network::NetworkBackends network(const platform::ConsoleLog& console) const;
    virtual platform::network::PeripheralBatteryBackends batteries(const platform::ConsoleLog& console) const;
    virtual platform::StorageBackends storage() const;
    virtual std::unique_ptr<platform::DisplayBackends> displays(const platform::Clock& clock) const;
    // What ends a cover of every display: input anywhere in an X session, none elsewhere.
    virtual views::GlobalInputMonitorFactory globalInputMonitors() const;
    virtual std::shared_ptr<platform::audio::EqualiserRoute> equaliserRoute() const;
    virtual DesktopFinderPreferenceBackend finderPreferences() const;
    virtual std::unique_ptr<conveniences::SafariStyleSheetFiles> browserStyleSheet() const;
    // The file manager's X hooks for the window classes `defaults` names: at "/" in an X
    // session only, none elsewhere (the features then say why).
    virtual std::unique_ptr<platform::X11FileManagerWindowSizes> fileManagerWindows(
        const platform::DefaultsStore& defaults) const;
    virtual std::unique_ptr<platform::X11FileManagerNewWindowKey> fileManagerNewWindowKey(
        const platform::DefaultsStore& defaults) const;

private:
    // The session's variables, read once when the factory is made.
    struct Session {
        std::optional<std::string> display;         // DISPLAY
        std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
        std::optional<std::string> type;            // XDG_SESSION_TYPE
        std::vector<std::string> desktops;          // XDG_CURRENT_DESKTOP's names
        platform::XdgFolders folders;               // where its applications and defaults are
        // An X display to reach, with no Wayland session in front of it.
        bool x11() const { return display && !display->empty() && !waylandDisplay; }
        bool wayland() const { return waylandDisplay || type == std::optional<std::string>("wayland"); }
    };
    platform::PeripheralSession peripheralSession() const;
    // What tells, at each look, which file manager the session uses.
    std::function<platform::FileManagerSession()> fileManagerSession() const;

    platform::HostRoot root_;
    platform::ProcessEnvironment environment_;
    Session session_;
};

}  // namespace quillmar::utilities::app
