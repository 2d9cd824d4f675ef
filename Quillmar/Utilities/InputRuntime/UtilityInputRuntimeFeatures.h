#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "platform/input/InputEvent.h"
#include "platform/input/InputEventSystem.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::utilities::input {

// The features that ride on the runtime's tap but are built apart from it: input-source
// switching, the window list and switcher, the keyboard-cleaning lockout and the file
// manager's hooks (a separate area, which this one may not include). The runtime calls them at
// the points of its dispatch and its start and stop. Main thread, except where noted.
class UtilityInputRuntimeFeatures {
public:
    virtual ~UtilityInputRuntimeFeatures() = default;

    // Input sources.
    virtual void postPreviousInputSource() = 0;
    // Posts the release half of an input-source shortcut that is still pending, if any.
    virtual void releaseInputSourceShortcut() = 0;
    virtual void applicationDidActivate(const platform::RunningApplication& application) = 0;
    virtual void selectedInputSourceDidChange() = 0;

    // Window list and switcher. True when the switcher took the event (it is then dropped).
    virtual bool handleWindowSwitcher(platform::InputEventType type, const platform::InputEvent& event) = 0;
    virtual void cancelWindowSwitcher() = 0;
    virtual void forgetSwitcherSuppressedKeys() = 0;
    // Every window id handed out so far becomes unknown.
    virtual void forgetWindows() = 0;
    // These two run on the coordinator's operation queue and throw UtilityInputRuntimeError.
    virtual std::vector<UtilityWindowSnapshot> availableWindows() = 0;
    virtual void raiseWindow(const shared::Uuid& id) = 0;

    // Keyboard-cleaning lockout.
    virtual bool lockoutActive() = 0;  // its end is later than now
    virtual bool cleaningActivationPending() = 0;
    virtual void beginCleaningActivation() = 0;
    virtual void finishCleaningActivation() = 0;
    // Cancels a pending activation and ends a lockout; true when one was pending or active.
    virtual bool stopCleaning() = 0;

    // File manager.
    virtual void dispatchFinderCommandT() = 0;
    // Makes a pending Command-T hop stale and cancels its time-out.
    virtual void cancelFinderCommandT() = 0;
    virtual void prepareFinderRenameCommit() = 0;
    // Both throw UtilityInputRuntimeError when they cannot start; `onFailure` gets the text of
    // each later failure of the window-size memory.
    virtual void startFinderRenameWatcher() = 0;
    virtual void startFinderWindowSizeMemory(std::function<void(const std::string& failure)> onFailure) = 0;
    // Stops both; either may not be running.
    virtual void stopFinderControllers() = 0;
};

}  // namespace quillmar::utilities::input
