/*
 * Reads and sets the X server's key repeat delay and interval, converting between the server's
 * milliseconds and the caller's nanoseconds. The public calls hand their work to the event thread,
 * whose callbacks build the keyboard description when a connection opens and free it when one is
 * lost. Reads and writes both fetch the controls from the server first, so no earlier copy is
 * trusted.
 */
#include "platform/input/XkbKeyRepeat.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cmath>
#include <memory>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

// The keyboard description read on the thread's current connection; a new connection starts
// with a new one.
struct XkbKeyRepeat::Keyboard {
    XkbDescPtr description = nullptr;
    int opened = 0;

    ~Keyboard() { release(); }

    void release() {
        if (description) XkbFreeKeyboard(description, 0, True);
        description = nullptr;
    }

    bool opening(XConnection& x) {
        release();
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(x.display(), &opcode, &event, &error, &major, &minor)) return false;
        // Counted once the extension has answered, so a display without it leaves the count as it
        // was.
        ++opened;
        description = XkbAllocKeyboard();
        return description != nullptr;
    }

    // The repeat controls as the server has them now; none when it cannot be asked.
    XkbControlsPtr controls(XConnection* x) {
        if (!x || !description) return nullptr;
        // The connection may drop during the request, so success alone does not prove the values
        // arrived.
        if (XkbGetControls(x->display(), XkbRepeatKeysMask, description) != Success || x->lost() || !description->ctrls)
            return nullptr;
        return description->ctrls;
    }
};

namespace {

bool isRepeatKey(const std::string& key) {
    return key == KeyRepeatProperty::keyRepeat || key == KeyRepeatProperty::initialKeyRepeat;
}

}  // namespace

// The callbacks use keyboard_, which is declared before thread_ and so exists before the thread
// can call them.
XkbKeyRepeat::XkbKeyRepeat(std::string display)
    : keyboard_(std::make_unique<Keyboard>()),
      thread_(std::move(display), "com.quillmar.xkb-key-repeat",
              {.opened = [this](XConnection& x) { return keyboard_->opening(x); },
               .lost = [this] { keyboard_->release(); }}) {}

// Defaulted here because unique_ptr needs the complete Keyboard type to delete it.
XkbKeyRepeat::~XkbKeyRepeat() = default;

bool XkbKeyRepeat::reachable() {
    return thread_.run([this](XConnection* x) { return keyboard_->controls(x) != nullptr; });
}

int XkbKeyRepeat::connectionsOpened() {
    return thread_.run([this](XConnection*) { return keyboard_->opened; });
}

std::optional<std::int64_t> XkbKeyRepeat::read(std::uint64_t service, const std::string& key) {
    if (service == 0 || !isRepeatKey(key)) return std::nullopt;
    return thread_.run([&](XConnection* x) -> std::optional<std::int64_t> {
        const XkbControlsPtr controls = keyboard_->controls(x);
        if (!controls) return std::nullopt;
        // Only two keys pass the check above, so anything but keyRepeat means the initial delay.
        const unsigned milliseconds = key == keyRepeat ? controls->repeat_interval : controls->repeat_delay;
        return static_cast<std::int64_t>(milliseconds) * 1'000'000;
    });
}

bool XkbKeyRepeat::write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) {
    if (service == 0 || !isRepeatKey(key)) return false;
    const double milliseconds = std::round(static_cast<double>(nanoseconds) / 1e6);
    // The field is an unsigned short: 499,999 ns rounds to 0 and is refused, 1,500,000 ns becomes
    // 2 ms.
    if (milliseconds < 1 || milliseconds > 65535) return false;
    return thread_.run([&](XConnection* x) {
        XkbControlsPtr controls = keyboard_->controls(x);
        if (!controls) return false;
        if (key == keyRepeat)
            controls->repeat_interval = static_cast<unsigned short>(milliseconds);
        else
            controls->repeat_delay = static_cast<unsigned short>(milliseconds);
        // The mask sends delay and interval together; the fresh read above keeps the one not being
        // changed.
        return x->call([&](Display* d) { XkbSetControls(d, XkbRepeatKeysMask, keyboard_->description); });
    });
}

}  // namespace quillmar::platform
