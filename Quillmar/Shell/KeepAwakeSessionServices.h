#pragma once

#include <memory>

#include "platform/core/HostRoot.h"
#include "platform/display/DisplaySleepInhibitor.h"
#include "platform/display/Displays.h"
#include "platform/power/ClamshellState.h"
#include "platform/power/PowerAssertions.h"
#include "platform/power/ScreenLock.h"

namespace quillmar::shell {

// The desktop session's services the keep-awake runtime stands on: power-management
// assertions, the lid, the session lock and the displays. At the host root "/" they are the
// real ones (systemd-logind, the screen saver, the desktop's screens), which say so where the
// session lacks them; under a private host root (the tests, the demo) the in-memory
// simulation, a portable Mac with its lid open.
class KeepAwakeSessionServices {
public:
    explicit KeepAwakeSessionServices(const platform::HostRoot& root);
    ~KeepAwakeSessionServices();

    KeepAwakeSessionServices(const KeepAwakeSessionServices&) = delete;
    KeepAwakeSessionServices& operator=(const KeepAwakeSessionServices&) = delete;

    bool simulated() const { return simulated_; }
    platform::PowerAssertions& assertions() { return *assertions_; }
    platform::ClamshellState& clamshell() { return *clamshell_; }
    platform::ScreenLock& screenLock() { return *screenLock_; }
    platform::Displays& displays() { return *displays_; }

private:
    bool simulated_;
    std::unique_ptr<platform::DisplaySleepInhibitor> displaySleep_;  // first: the assertions use it
    std::unique_ptr<platform::PowerAssertions> assertions_;
    std::unique_ptr<platform::ClamshellState> clamshell_;
    std::unique_ptr<platform::ScreenLock> screenLock_;
    std::unique_ptr<platform::Displays> displays_;
};

}  // namespace quillmar::shell
