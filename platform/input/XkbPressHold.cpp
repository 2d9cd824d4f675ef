#include "platform/input/XkbPressHold.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <stdexcept>

namespace quillmar::platform {

namespace {

// The letter keys at their evdev key codes: Q to P, A to L, Z to M.
template <class Each>
void forEachLetter(Each each) {
    for (unsigned key = 24; key <= 33; ++key) each(key);
    for (unsigned key = 38; key <= 46; ++key) each(key);
    for (unsigned key = 52; key <= 58; ++key) each(key);
}

bool repeats(const XkbControlsRec& controls, unsigned key) {
    return (controls.per_key_repeat[key / 8] & (1U << (key % 8))) != 0;
}

// Runs `change` on the core keyboard's per-key repeat as the server has it now, then sends it
// back when `change` asks to; false when the server cannot be asked or refuses.
template <class Change>
bool withControls(XConnection* connection, Change change) {
    if (!connection) return false;
    bool ok = false;
    const bool answered = connection->call([&](Display* display) {
        XkbDescPtr keyboard = XkbAllocKeyboard();
        if (!keyboard) return;
        if (XkbGetControls(display, XkbPerKeyRepeatMask, keyboard) == Success && keyboard->ctrls) {
            ok = true;
            if (change(*keyboard->ctrls)) ok = XkbSetControls(display, XkbPerKeyRepeatMask, keyboard);
        }
        XkbFreeKeyboard(keyboard, 0, True);
    });
    return answered && ok;
}

}  // namespace

XkbPressHold::XkbPressHold(std::string display) : x_(std::move(display), "com.quillmar.xkb-press-hold") {}

std::optional<bool> XkbPressHold::read() {
    int repeating = 0;
    int letters = 0;
    const bool ok = x_.run([&](XConnection* connection) {
        return withControls(connection, [&](const XkbControlsRec& controls) {
            forEachLetter([&](unsigned key) {
                ++letters;
                if (repeats(controls, key)) ++repeating;
            });
            return false;
        });
    });
    if (!ok) throw std::runtime_error("the X server's key repeat cannot be read");
    if (repeating == 0) return true;
    return std::nullopt;
}

bool XkbPressHold::write(std::optional<bool> value) {
    const bool hold = value.value_or(false);
    return x_.run([&](XConnection* connection) {
        return withControls(connection, [&](XkbControlsRec& controls) {
            forEachLetter([&](unsigned key) {
                if (hold)
                    controls.per_key_repeat[key / 8] &= static_cast<unsigned char>(~(1U << (key % 8)));
                else
                    controls.per_key_repeat[key / 8] |= static_cast<unsigned char>(1U << (key % 8));
            });
            return true;
        });
    });
}

}  // namespace quillmar::platform
