#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderRenameController.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderWindowSizeController.h"
#include "Quillmar/Utilities/InputRuntime/UtilityFinderControllerHooks.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeAccess.h"

namespace quillmar::platform {
class X11FileManagerNewWindowKey;
class X11FileManagerWindowSizes;
}  // namespace quillmar::platform

namespace quillmar::utilities::app {

// Why the file manager's rename watcher and window-size memory do not start on a real desktop.
inline constexpr const char* renameWatcherUnavailableText =
    "Names that collide while renaming in the file manager cannot be numbered on this desktop: no Linux file "
    "manager lets another program follow its rename field.";
inline constexpr const char* newWindowKeyUnavailableText =
    "The file manager's new-window key needs an X session with the XTest extension.";
inline constexpr const char* windowSizeMemoryUnavailableText =
    "The file manager's window size can be remembered only in an X session with a window manager.";
inline constexpr const char* waylandInputUnavailableText =
    "This works only in an X session: under Wayland no program can follow or send another program's keys and "
    "pointer events.";

// What a desktop is known not to allow before anyone tries, as the English source text of
// each reason (the language pack words it in every language), by feature.
struct DesktopLimits {
    bool desktop = false;              // at "/", not below a private host root
    bool wayland = false;              // a Wayland session
    bool fileManagerWindows = false;   // the file manager's windows can be followed (an X session)
    bool devicesTurnTheWheel = false;  // an X session, where the devices turn the wheel round
};
std::vector<std::pair<UtilityBackendFeatureID, const char*>> knownUnavailableReasons(const DesktopLimits& limits);

// The file manager's rename watcher and window-size memory as the input runtime starts and
// stops them, their failures told as the runtime's own errors (the conveniences do not know
// the input area). Both controllers outlive the runtime that calls these.
utilities::input::UtilityFinderControllerHooks finderControllerHooks(
    utilities::conveniences::UtilityFinderRenameController& rename,
    utilities::conveniences::UtilityFinderWindowSizeController& windowSize);

// The same on a real desktop: the rename watcher never starts and says why; the window-size
// memory runs on the X session's windows (`windows`, none outside an X session: it says why),
// its remembered size kept under the same keys of `defaults` on `mainQueue`, where its failures
// are told too. Everything outlives the runtime that calls these.
utilities::input::UtilityFinderControllerHooks desktopFinderControllerHooks(
    platform::X11FileManagerWindowSizes* windows, platform::DefaultsStore& defaults,
    platform::DispatchQueue& mainQueue);

// The conveniences' coordinator as one owner ("convenience") of the app's input runtime: only
// the file manager's Command-T hook. `trusted` is the input system's own report; this system
// has no prompt to show, so asking for one changes nothing.
class AppConvenienceInputRuntime final : public utilities::conveniences::ConvenienceInputRuntime {
public:
    static constexpr const char* owner = "convenience";

    AppConvenienceInputRuntime(utilities::input::UtilityInputRuntimeAccess& runtime, std::function<bool()> trusted)
        : runtime_(runtime), trusted_(std::move(trusted)) {}
    // On an X desktop the file manager's new-window key is its own grab (`desktopKey`), whose
    // later failures reach the error handler on `mainQueue`; all outlive this.
    AppConvenienceInputRuntime(utilities::input::UtilityInputRuntimeAccess& runtime, std::function<bool()> trusted,
                               platform::X11FileManagerNewWindowKey* desktopKey, platform::DispatchQueue& mainQueue)
        : runtime_(runtime), trusted_(std::move(trusted)), desktopKey_(desktopKey), mainQueue_(&mainQueue) {}
    ~AppConvenienceInputRuntime() override;

    bool isAccessibilityTrusted(bool prompt) override;
    bool isConfigurationActive() override;
    void setCommandTConfiguration(std::function<void(std::exception_ptr failure)> done) override;
    void removeConfiguration(std::function<void(bool failed)> done) override;
    void setErrorHandler(std::function<void(std::optional<std::string>)> failed) override;
    // Why the new-window key stopped: another program holds Control+T.
    static constexpr const char* keyTakenKey = "convenience.finder.command_t_taken";

private:
    utilities::input::UtilityInputRuntimeAccess& runtime_;
    std::function<bool()> trusted_;
    platform::X11FileManagerNewWindowKey* desktopKey_ = nullptr;
    platform::DispatchQueue* mainQueue_ = nullptr;
    std::shared_ptr<std::function<void(std::optional<std::string>)>> desktopFailed_ =
        std::make_shared<std::function<void(std::optional<std::string>)>>();
};

}  // namespace quillmar::utilities::app
