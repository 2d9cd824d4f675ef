#pragma once

namespace quillmar::dashboard {

// Opens the desktop's process monitor, the pressure panel's way to see more. It looks at the
// disk and starts a process: never on the GUI thread.
class ActivityMonitorLauncher {
public:
    virtual ~ActivityMonitorLauncher() = default;

    // Starts it if the desktop has one; false when none is installed, so the page can say so.
    virtual bool openActivityMonitor() = 0;
};

}  // namespace quillmar::dashboard
