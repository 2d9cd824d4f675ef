#pragma once

#include <string>

namespace quillmar::testing {

// Keys by their X keysym, as the desktop's keyboard sends them.
inline constexpr unsigned long kKeyLeft = 0xff51;
inline constexpr unsigned long kKeyRight = 0xff53;

// Types `keysym` `times` on the keyboard of the X server at `display` (XTest), as the user's own
// keys arrive: to whatever has the keyboard focus. False when the server did not take them.
bool typeKey(const std::string& display, unsigned long keysym, int times = 1);

}  // namespace quillmar::testing
