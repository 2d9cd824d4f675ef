#pragma once

namespace quillmar::dashboard {

// Opens the desktop's process monitor, the pressure panel's way to see more.
class ActivityMonitorLauncher {
public:
    virtual ~ActivityMonitorLauncher() = default;

    // Starts it if the desktop has one; nothing is reported back.
    virtual void openActivityMonitor() = 0;
};

}  // namespace quillmar::dashboard
