#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "platform/display/BrightnessKeys.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/DisplayI2C.h"
#include "platform/display/ScreenCapture.h"

namespace quillmar::platform {

// What the session says about its displays (from its environment).
struct DisplaySession {
    std::string x11Display;      // DISPLAY
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string sessionType;     // XDG_SESSION_TYPE

    bool wayland() const { return sessionType == "wayland" || !waylandDisplay.empty(); }
};

// The session's display arrangement: RandR on its X display when that answers, otherwise one
// that says why layouts are unavailable (a Wayland session, where X clients cannot change the
// displays; no X display; no RandR).
std::unique_ptr<DisplayConfiguration> makeSystemDisplayConfiguration(const DisplaySession& session);

// The display tools' three facilities, built together.
class DisplayBackends {
public:
    virtual ~DisplayBackends() = default;
    virtual DisplayConfiguration& configuration() = 0;
    virtual DisplayI2C& i2c() = 0;
    virtual BrightnessKeys& keys() = 0;
    virtual ScreenCapture& capture() = 0;
};

// At the host root "/": RandR (or the reason it is unavailable), DDC/CI over the kernel's
// i2c-dev devices with the bus map from DRM sysfs, and the brightness keys through XInput2 (not
// on Wayland), screen capture from the X display. Under a private host root: the simulated
// display set with a capture service listing its monitors, for the demo. `pause`
// waits for a display's reply.
std::unique_ptr<DisplayBackends> makeDisplayBackends(const DisplaySession& session,
                                                     const std::filesystem::path& hostRoot, const Clock& clock,
                                                     std::function<void(std::chrono::nanoseconds)> pause);

}  // namespace quillmar::platform
