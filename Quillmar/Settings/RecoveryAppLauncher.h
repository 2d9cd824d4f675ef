#pragma once

#include <functional>

namespace quillmar::settings {

// Opens the recovery app ("/Applications/Quillmar-Recovery.app"), which restores, reinstalls
// or removes the product when the app cannot. It is passed nothing.
class RecoveryAppLauncher {
public:
    virtual ~RecoveryAppLauncher() = default;

    // Something is installed where the recovery app belongs.
    virtual bool isInstalled() const = 0;
    // Starts it; `completion` hears whether it was started, on any thread.
    virtual void open(std::function<void(bool opened)> completion) = 0;
};

}  // namespace quillmar::settings
