// Input anywhere in an X session (Xvfb, input faked through XTEST) is heard by the activity
// monitor the blackout uses to end a cover of every display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/display/XInputActivityMonitor.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XlibForTests.h"
#include "tests/support/XvfbServer.h"

namespace quillmar {
namespace {

TEST(XInputActivityMonitorTest, HearsKeysButtonsAndMotionAnywhere) {
    ASSERT_TRUE(testing::XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    testing::TempDir temp;
    testing::XvfbServer server(temp.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ::Display* input = XOpenDisplay(server.display().c_str());
    ASSERT_NE(input, nullptr);

    // Declared before the monitor, whose callback counts into it, so the monitor is destroyed
    // first.
    std::atomic<int> heard{0};
    platform::XInputActivityMonitor monitor(server.display());
    ASSERT_TRUE(monitor.start([&] { ++heard; }));
    // One entry for each kind of input, run in turn. The key and the button are released again so
    // that neither is still held down during the next entry, and the motion is relative, so it
    // needs no known pointer position.
    const std::vector<std::function<void()>> inputs = {[&] {
                                                           const KeyCode code = XKeysymToKeycode(input, XK_a);
                                                           XTestFakeKeyEvent(input, code, testing::xlib::kTrue, 0);
                                                           XTestFakeKeyEvent(input, code, testing::xlib::kFalse, 0);
                                                       },
                                                       [&] {
                                                           XTestFakeButtonEvent(input, 1, testing::xlib::kTrue, 0);
                                                           XTestFakeButtonEvent(input, 1, testing::xlib::kFalse, 0);
                                                       },
                                                       [&] { XTestFakeRelativeMotionEvent(input, 5, 5, 0); }};
    for (const auto& fake : inputs) {
        // Taken before the input is sent, since the monitor may hear it before the next line runs.
        // Only growth is asked for, because a press and its release may count more than once.
        const int before = heard.load();
        fake();
        // Sends the buffered requests and waits for the server to handle them; otherwise the fake
        // input could sit unsent in this client while the test waits.
        XSync(input, testing::xlib::kFalse);
        EXPECT_TRUE(testing::eventually([&] { return heard.load() > before; }));
    }
    XCloseDisplay(input);

    // A display that cannot be opened shows as false from start(), not as an exception from the
    // constructor.
    platform::XInputActivityMonitor nowhere(":9999");
    EXPECT_FALSE(nowhere.start([] {})) << "no such display";
}

}  // namespace
}  // namespace quillmar
