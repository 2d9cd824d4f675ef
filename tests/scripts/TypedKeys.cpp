/*
 * Presses and releases one key through XTest, stopping at the first event that fails; a keysym
 * with no keycode on the server types nothing and gives false.
 */
#include "tests/scripts/TypedKeys.h"

#include "tests/support/XlibForTests.h"

namespace quillmar::testing {

bool typeKey(const std::string& display, unsigned long keysym, int times) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const KeyCode code = XKeysymToKeycode(x, keysym);
    bool typed = code != 0;
    for (int i = 0; typed && i < times; ++i) {
        typed = XTestFakeKeyEvent(x, code, xlib::kTrue, 0) && XTestFakeKeyEvent(x, code, xlib::kFalse, 0);
    }
    // Waits until the server has handled the queued events before the connection closes.
    XSync(x, xlib::kFalse);
    XCloseDisplay(x);
    return typed;
}

}  // namespace quillmar::testing
