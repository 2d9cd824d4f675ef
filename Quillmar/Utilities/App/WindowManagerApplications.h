#pragma once

#include "platform/storage/DepartureProcesses.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::utilities::app {

// Safe departure's applications with windows, from the window manager's client list: each
// application the user works in whose windows name a process on this machine. Programs without
// such a window (docks, panels, the desktop, tools in a terminal) and windows from another
// machine are left out, so departure never takes them for one of ours.
class WindowManagerApplications final : public platform::RunningApplications {
public:
    // The window system outlives this; it serialises its own calls, so any thread may ask.
    explicit WindowManagerApplications(platform::WindowSystem& windows) : windows_(windows) {}

    std::vector<platform::WindowedApplication> regularApplications() const override;

private:
    platform::WindowSystem& windows_;
};

}  // namespace quillmar::utilities::app
