/*
 * Presses keys on an Xvfb server through a second connection and checks which ones reach the
 * brightness key listener, and in what order. The handler appends to a list under a mutex while
 * the test polls its size, and the whole list is compared only after the listener has stopped. A
 * second test covers the sessions where listening cannot start: Wayland, and an X display that
 * cannot be opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/display/SystemDisplays.h"
#include "platform/display/XInputBrightnessKeys.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlibForTests.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::platform {
namespace {

// The keys on a real X server, pressed through XTEST as a keyboard would.
TEST(XInputBrightnessKeysTest, HearsOnlyTheTwoBrightnessKeys) {
    ASSERT_TRUE(testing::XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    quillmar::testing::TempDir temp;
    testing::XvfbServer server(temp.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

    std::mutex mutex;
    std::vector<BrightnessKey> heard;
    XInputBrightnessKeys keys(server.display());
    ASSERT_TRUE(keys.start([&](BrightnessKey key) {
        std::lock_guard lock(mutex);
        heard.push_back(key);
    }));
    // Starting again while running reports success but leaves the first handler in place: the
    // presses below still land in `heard`, not in this empty one.
    EXPECT_TRUE(keys.start([](BrightnessKey) {}));

    ::Display* keyboard = XOpenDisplay(server.display().c_str());
    ASSERT_NE(keyboard, nullptr);
    // Presses and releases one key. A keycode of 0 means the keyboard map has no key for the
    // symbol; the ASSERT then leaves only this lambda, and the test goes on with its failure
    // recorded.
    const auto press = [&](KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(keyboard, symbol);
        ASSERT_NE(code, 0) << symbol;
        XTestFakeKeyEvent(keyboard, code, testing::xlib::kTrue, 0);
        XTestFakeKeyEvent(keyboard, code, testing::xlib::kFalse, 0);
        XSync(keyboard, testing::xlib::kFalse);
    };
    // The letter and the volume key are there to be ignored. Five presses are made and three may
    // be heard: up, down, up.
    press(XK_a);
    press(XF86XK_MonBrightnessUp);
    press(XF86XK_AudioRaiseVolume);
    press(XF86XK_MonBrightnessDown);
    press(XF86XK_MonBrightnessUp);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return heard.size();
    };
    EXPECT_TRUE(testing::eventually([&] { return count() >= 3; }));
    keys.stop();
    // Pressed after the stop, so hearing it would add a fourth entry and break the exact
    // comparison below.
    press(XF86XK_MonBrightnessUp);
    XCloseDisplay(keyboard);
    // A second stop must do no harm, even with the listener already stopped.
    keys.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<BrightnessKey>{BrightnessKey::up, BrightnessKey::down, BrightnessKey::up}));
}

TEST(XInputBrightnessKeysTest, NotOnWaylandNorWithoutADisplay) {
    ManualClock clock;
    // No X display is named, only a Wayland one. The backends are still built, and the refusal
    // comes from start() and from the reason text.
    auto wayland = makeDisplayBackends({"", "wayland-0", "wayland"}, "/", clock, [](auto) {});
    EXPECT_FALSE(wayland->keys().start([](BrightnessKey) {}));
    EXPECT_EQ(wayland->configuration().unavailableReason(), "Display layouts are not supported on Wayland sessions");
    XInputBrightnessKeys gone(":9876");
    EXPECT_FALSE(gone.start([](BrightnessKey) {}));
}

}  // namespace
}  // namespace quillmar::platform
