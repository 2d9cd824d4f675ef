#pragma once

#include <functional>
#include <string>

namespace quillmar::shell {

// The app's work on the hardware once it is admitted: the state object that applies the
// user's saved settings, keeps the daemon's lease and watches the machine, and its final
// hand-back to the system's defaults.
class SavedSettingsRuntime {
public:
    virtual ~SavedSettingsRuntime() = default;

    // Creates the state object (which applies the saved settings), follows hardware profile
    // refreshes and refreshes the profile once.
    virtual void startSavedSettingsRuntime() = 0;
    // Asks the daemon to return fans, charging and sleep to the system's defaults; the
    // completion runs on the main queue with whether the daemon confirmed it.
    virtual void resetRuntimeToVanilla(const std::string& reason, std::function<void(bool confirmed)> completion) = 0;
};

}  // namespace quillmar::shell
