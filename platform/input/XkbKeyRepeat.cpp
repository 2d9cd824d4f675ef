#include "platform/input/XkbKeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cmath>
#include <memory>

namespace quillmar::platform {
namespace {

struct XkbSession {
    Display* display = nullptr;
    XkbDescPtr keyboard = nullptr;
    ~XkbSession() {
        if (keyboard) XkbFreeKeyboard(keyboard, 0, True);
        if (display) XCloseDisplay(display);
    }
};

// Opens the display and reads the repeat controls; false when either fails.
bool openXkb(const std::string& name, XkbSession& session) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    session.display = XkbOpenDisplay(name.c_str(), nullptr, nullptr, &major, &minor, &reason);
    if (!session.display) return false;
    session.keyboard = XkbAllocKeyboard();
    if (!session.keyboard) return false;
    return XkbGetControls(session.display, XkbRepeatKeysMask, session.keyboard) == Success &&
           session.keyboard->ctrls != nullptr;
}

bool isRepeatKey(const std::string& key) {
    return key == KeyRepeatProperty::keyRepeat || key == KeyRepeatProperty::initialKeyRepeat;
}

}  // namespace

XkbKeyRepeat::XkbKeyRepeat(std::string display) : display_(std::move(display)) {}

bool XkbKeyRepeat::reachable() {
    XkbSession session;
    return openXkb(display_, session);
}

std::optional<std::int64_t> XkbKeyRepeat::read(std::uint64_t service, const std::string& key) {
    if (service == 0 || !isRepeatKey(key)) return std::nullopt;
    XkbSession session;
    if (!openXkb(display_, session)) return std::nullopt;
    const XkbControlsPtr controls = session.keyboard->ctrls;
    const unsigned milliseconds = key == keyRepeat ? controls->repeat_interval : controls->repeat_delay;
    return static_cast<std::int64_t>(milliseconds) * 1'000'000;
}

bool XkbKeyRepeat::write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) {
    if (service == 0 || !isRepeatKey(key)) return false;
    const double milliseconds = std::round(static_cast<double>(nanoseconds) / 1e6);
    if (milliseconds < 1 || milliseconds > 65535) return false;
    XkbSession session;
    if (!openXkb(display_, session)) return false;
    XkbControlsPtr controls = session.keyboard->ctrls;
    if (key == keyRepeat)
        controls->repeat_interval = static_cast<unsigned short>(milliseconds);
    else
        controls->repeat_delay = static_cast<unsigned short>(milliseconds);
    if (!XkbSetControls(session.display, XkbRepeatKeysMask, session.keyboard)) return false;
    XSync(session.display, False);
    return true;
}

}  // namespace quillmar::platform
