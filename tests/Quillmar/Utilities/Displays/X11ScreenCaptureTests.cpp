// Live peek on a real X server (Xvfb): the displays RandR lists, frames of the region's size
// read from the root window, and none after the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Quillmar/Utilities/Displays/LivePeekSession.h"
#include "platform/display/X11ScreenCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace quillmar {
namespace {

using utilities::displays::LivePeekSession;

TEST(X11ScreenCaptureTest, PeeksARegionOfTheRootWindowUntilStopped) {
    ASSERT_TRUE(testing::XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    testing::TempDir temp;
    testing::XvfbServer server(temp.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    platform::X11ScreenCapture capture(server.display());
    const auto displays = capture.shareableDisplays();
    if (displays.empty()) GTEST_SKIP() << "this Xvfb lists no RandR output";

    // The frame callback and the test body share these three. The vector is only touched under the
    // mutex, while the atomic count lets the wait below poll without taking the lock. They are
    // declared before the session, so a failed wait that returns early destroys the session first
    // and its callback never outlives what it refers to.
    std::mutex mutex;
    std::vector<platform::CaptureFrame> frames;
    std::atomic<int> count{0};
    auto peek = LivePeekSession::start(
        capture, displays.front().id, {10, 20, 64, 48},
        [&](platform::CaptureFrame frame) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
            ++count;
        },
        [](const std::string&) {});
    // Waiting for a second frame shows that the capture repeats and did not just deliver one
    // picture at the start.
    ASSERT_TRUE(testing::eventually([&] { return count.load() >= 2; }));
    peek->stop();
    // Read only once stop() has returned, so a frame delivered later would make the two counts
    // differ.
    const int atStop = count.load();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(frames.front().width, 64U);
        EXPECT_EQ(frames.front().height, 48U);
        // Four bytes for each pixel and no padding between rows: 64 * 48 * 4 = 12288 bytes.
        EXPECT_EQ(frames.front().bgra.size(), 64U * 48 * 4);
    }
    EXPECT_EQ(count.load(), atStop) << "no frame after the stop";
    // From x = 0, a width one more than the display's reaches one column past its right edge. The
    // start itself throws, so no session comes back.
    EXPECT_THROW(LivePeekSession::start(
                     capture, displays.front().id, {0, 0, displays.front().width + 1, 10},
                     [](platform::CaptureFrame) {}, [](const std::string&) {}),
                 std::exception);
}

TEST(X11ScreenCaptureTest, WithoutAnXDisplayItSaysSo) {
    platform::X11ScreenCapture capture("");
    try {
        capture.shareableDisplays();
        FAIL() << "listed displays without an X display";
    } catch (const platform::ScreenCaptureError& error) {
        EXPECT_NE(std::string(error.what()).find("Wayland"), std::string::npos);
    }
    // An X display is named as well, yet the session type decides: both listing and starting
    // throw.
    const auto wayland = platform::makeSystemScreenCapture(
        {.x11Display = ":0", .waylandDisplay = "wayland-0", .sessionType = "wayland"});
    EXPECT_THROW(wayland->shareableDisplays(), platform::ScreenCaptureError);
    EXPECT_THROW(wayland->start({}, {}, {}), platform::ScreenCaptureError);
    EXPECT_THROW(platform::makeSystemScreenCapture({})->shareableDisplays(), platform::ScreenCaptureError);
}

}  // namespace
}  // namespace quillmar
