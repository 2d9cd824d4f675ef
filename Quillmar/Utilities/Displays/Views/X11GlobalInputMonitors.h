#pragma once

#include <string>

#include "Quillmar/Utilities/Displays/Views/DisplayBlackoutWindows.h"

namespace quillmar::utilities::views {

// Global monitors for the blackout on an X display: any key, button or pointer motion in the
// session ends a cover of every display. The input is handed to the main thread, and none is
// handed on once the monitor is gone.
GlobalInputMonitorFactory x11GlobalInputMonitors(std::string display);

}  // namespace quillmar::utilities::views
