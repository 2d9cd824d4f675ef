#pragma once

#include <memory>
#include <string>

#include "platform/display/DisplayConfiguration.h"

namespace quillmar::platform {

// What the session says about its displays (from its environment).
struct DisplaySession {
    std::string x11Display;      // DISPLAY
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE
};

// The session's display arrangement: RandR on its X display when that answers, otherwise one
// that says why layouts are unavailable (a Wayland session, where X clients cannot change the
// displays; no X display; no RandR).
std::unique_ptr<DisplayConfiguration> makeSystemDisplayConfiguration(const DisplaySession& session);

}  // namespace quillmar::platform
