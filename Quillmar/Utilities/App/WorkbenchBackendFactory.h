#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/UtilitySafariStyleSheet.h"
#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/display/SystemDisplays.h"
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

// The file manager's preferences as the desktop keeps them: what the transport reaches (the
// desktop's settings, put back when it goes) and the transport; none below a private root.
struct DesktopFinderPreferenceBackend {
    std::shared_ptr<void> keeper;
    std::optional<conveniences::FinderPreferenceController::PreferenceTransport> transport;
};

// The one place the workbench learns where it runs: the host root and the session's
// environment, both handed in by the app's composition, decide every backend an area is built
// over (the real facility, the reason it is unavailable, or the demo's simulation below a
// private root). No area reads either for itself. Must outlive every backend it made; the
// calls make a new backend each time and start nothing.
class WorkbenchBackendFactory {
public:
    WorkbenchBackendFactory(platform::HostRoot root, platform::ProcessEnvironment environment);

    // Where the areas keep their files.
    const platform::HostRoot& root() const { return root_; }
    // Whether it runs on the user's desktop (at "/"), not the demo below a private root.
    bool desktop() const;
    // What is known not to work on this desktop before anyone tries.
    DesktopLimits limits(bool fileManagerWindows, bool devicesTurnTheWheel) const;

    std::unique_ptr<platform::audio::AudioDeviceSystem> audioDevices() const;
    // The input runtime's systems, calling back on `mainQueue`.
    platform::InputBackends input(platform::DispatchQueue& mainQueue) const;
    std::unique_ptr<platform::InputSourceSystem> inputSources() const;
    platform::PeripheralBackends peripherals(platform::DispatchQueue& mainQueue) const;
    std::unique_ptr<platform::WindowSystem> windows() const;
    platform::network::NetworkBackends network(const platform::ConsoleLog& console) const;
    platform::network::PeripheralBatteryBackends batteries(const platform::ConsoleLog& console) const;
    platform::StorageBackends storage() const;
    std::unique_ptr<platform::DisplayBackends> displays(const platform::Clock& clock) const;
    // What ends a cover of every display: input anywhere in an X session, none elsewhere.
    views::GlobalInputMonitorFactory globalInputMonitors() const;
    std::shared_ptr<platform::audio::EqualiserRoute> equaliserRoute() const;
    DesktopFinderPreferenceBackend finderPreferences() const;
    std::unique_ptr<conveniences::SafariStyleSheetFiles> browserStyleSheet() const;
    // The file manager's X hooks for the window classes `defaults` names: at "/" in an X
    // session only, none elsewhere (the features then say why).
    std::unique_ptr<platform::X11FileManagerWindowSizes> fileManagerWindows(
        const platform::DefaultsStore& defaults) const;
    std::unique_ptr<platform::X11FileManagerNewWindowKey> fileManagerNewWindowKey(
        const platform::DefaultsStore& defaults) const;

private:
    platform::PeripheralSession peripheralSession() const;

    platform::HostRoot root_;
    platform::ProcessEnvironment environment_;
};

}  // namespace quillmar::utilities::app
