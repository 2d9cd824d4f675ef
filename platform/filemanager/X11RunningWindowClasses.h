#pragma once

#include <string>
#include <vector>

namespace quillmar::platform {

// The window classes (WM_CLASS, both parts) of the windows the window manager lists on the X
// display, the longest open first; empty when the display cannot be reached or lists none. Opens
// a connection of its own for the look: never on the interface's thread.
std::vector<std::string> x11RunningWindowClasses(const std::string& display);

}  // namespace quillmar::platform
