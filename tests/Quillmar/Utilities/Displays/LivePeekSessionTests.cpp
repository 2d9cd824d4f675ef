// Live peek on the simulated capture service: what a start refuses, the stream it configures,
// and that no frame reaches the app after the stop or after the service ended the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "Quillmar/Utilities/Displays/LivePeekSession.h"
#include "Quillmar/Utilities/Displays/UtilityDisplayError.h"
#include "platform/display/SimulatedScreenCapture.h"

namespace quillmar::testing {
namespace {

using platform::CaptureFrame;
using platform::DisplayFrame;
using platform::SimulatedScreenCapture;
using utilities::displays::DisplayControllerError;
using utilities::displays::LivePeekSession;
using Case = DisplayControllerError::Case;

// A built-in panel captured at twice its points, and a plain monitor.
SimulatedScreenCapture twoDisplays() {
    // Capture width over width gives the scale: 2880 / 1440 = 2 for display 1, and 1920 / 1920 = 1
    // for display 2.
    return SimulatedScreenCapture({{.id = 1, .width = 1440, .height = 900, .captureWidth = 2880},
                                   {.id = 2, .width = 1920, .height = 1080, .captureWidth = 1920}});
}

// Returns the refusal, or nullopt when the start succeeds; that session is then dropped at once.
// Only DisplayControllerError is caught, so other exceptions reach the caller, which the listing
// error check below relies on.
std::optional<Case> startError(SimulatedScreenCapture& capture, std::uint32_t id, DisplayFrame rect) {
    try {
        LivePeekSession::start(
            capture, id, rect, [](CaptureFrame) {}, [](const std::string&) {});
    } catch (const DisplayControllerError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(LivePeekSessionTest, RefusesBadRectanglesAndUnlistedDisplays) {
    auto capture = twoDisplays();
    EXPECT_EQ(startError(capture, 1, {0, 0, 0, 10}), Case::invalidValue);
    EXPECT_EQ(startError(capture, 1, {0, 0, 10, -1}), Case::invalidValue);
    EXPECT_EQ(capture.queries(), 0) << "an empty rectangle never asks the service";
    // Comparisons with NaN are false, so a check that only asks whether a value is too small or
    // too large would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const platform::DisplayFrame rect : {platform::DisplayFrame{nan, 0, 10, 10},
                                              {0, nan, 10, 10},
                                              {nan, nan, 10, 10},
                                              {-inf, 0, 10, 10},
                                              {0, 0, inf, 10}})
        EXPECT_EQ(startError(capture, 1, rect), Case::invalidValue)
            << "origin " << rect.x << ", " << rect.y << " size " << rect.width << " x " << rect.height;
    // 1400 + 41 = 1441 is one past the width of 1440, and 1000 + 81 = 1081 below is one past the
    // height of 1080. A rectangle that ends exactly on the edge is accepted.
    EXPECT_EQ(startError(capture, 1, {1400, 0, 41, 10}), Case::invalidValue) << "past the right edge";
    EXPECT_EQ(startError(capture, 2, {0, 1000, 10, 81}), Case::invalidValue) << "past the bottom";
    EXPECT_EQ(startError(capture, 7, {0, 0, 10, 10}), Case::screenCaptureSourceUnavailable);
    EXPECT_EQ(startError(capture, 2, {0, 0, 1920, 1080}), std::nullopt) << "the whole display is allowed";

    // A failure of the service itself keeps its own exception type and is not turned into a
    // display error case.
    capture.setListingError("this session offers no screen capture");
    EXPECT_THROW(startError(capture, 1, {0, 0, 10, 10}), platform::ScreenCaptureError);
}

TEST(LivePeekSessionTest, ConfiguresALowRateStreamAtTheDisplaysScale) {
    auto capture = twoDisplays();
    auto peek = LivePeekSession::start(
        capture, 1, {10, 20, 100.25, 50.5}, [](CaptureFrame) {}, [](const std::string&) {});
    const auto configuration = capture.lastConfiguration().value();
    // 100.25 x 2 = 200.5 rounds up to 201, while 50.5 x 2 = 101 needs no rounding.
    EXPECT_EQ(configuration.outputWidth, 201U);
    EXPECT_EQ(configuration.outputHeight, 101U);
    EXPECT_EQ(configuration.framesPerSecond, 15);
    EXPECT_EQ(configuration.queueDepth, 2);
    EXPECT_FALSE(configuration.showsCursor);
    // The source rectangle stays in the display's points; only the output size is scaled.
    EXPECT_EQ(configuration.sourceRect, (DisplayFrame{10, 20, 100.25, 50.5}));

    auto tiny = LivePeekSession::start(
        capture, 2, {0, 0, 0.4, 0.4}, [](CaptureFrame) {}, [](const std::string&) {});
    // 0.4 would round to 0, so the size is raised to at least one pixel each way.
    EXPECT_EQ(capture.lastConfiguration()->outputWidth, 1U);
    EXPECT_EQ(capture.lastConfiguration()->outputHeight, 1U);
    // Rounding halves to the even number would give 2 here.
    EXPECT_EQ(LivePeekSession::outputPixels(2.5, 1), 3U) << "halves away from zero";
}

TEST(LivePeekSessionTest, FramesFlowUntilStopAndStopTwiceIsQuiet) {
    auto capture = twoDisplays();
    // Declared before the session, so it is destroyed after it; the frame handler holds a
    // reference to it.
    std::vector<CaptureFrame> frames;
    auto peek = LivePeekSession::start(
        capture, 2, {0, 0, 4, 2}, [&](CaptureFrame frame) { frames.push_back(frame); }, [](const std::string&) {});
    ASSERT_TRUE(capture.deliverFrame(1, 2, 3));
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].width, 4U);
    // 4 x 2 pixels at four bytes each make 32 bytes.
    EXPECT_EQ(frames[0].bgra.size(), 4U * 2 * 4);
    peek->stop();
    EXPECT_FALSE(capture.running());
    EXPECT_NO_THROW(peek->stop());
    // The false result shows that no running stream took the frame.
    EXPECT_FALSE(capture.deliverFrame(1, 2, 3));
    EXPECT_EQ(frames.size(), 1U);
}

// A service that keeps the handlers, so a frame can arrive after the stop, as a real capture
// thread's frame may.
class LateFrameCapture final : public platform::ScreenCapture {
public:
    std::vector<platform::CaptureDisplay> shareableDisplays() override {
        return {{.id = 1, .width = 10, .height = 10, .captureWidth = 10}};
    }
    std::unique_ptr<platform::ScreenCaptureStream> start(const platform::CaptureConfiguration&, FrameHandler f,
                                                         StopHandler s) override {
        // Each start overwrites the handlers, so a call through these fields goes to the session
        // started last.
        frames = std::move(f);
        stopped = std::move(s);
        // Stopping does nothing here, and the handlers stay callable. Late frames can only be
        // dropped by the session itself.
        struct Stream final : platform::ScreenCaptureStream {
            void stop() override {}
        };
        return std::make_unique<Stream>();
    }
    FrameHandler frames;
    StopHandler stopped;
};

TEST(LivePeekSessionTest, AFrameAfterTheStopOrTheServicesEndIsDropped) {
    LateFrameCapture capture;
    int frames = 0;
    std::vector<std::string> stops;
    auto peek = LivePeekSession::start(
        capture, 1, {0, 0, 5, 5}, [&](CaptureFrame) { ++frames; },
        [&](const std::string& error) { stops.push_back(error); });
    capture.frames({});
    peek->stop();
    capture.frames({});
    EXPECT_EQ(frames, 1);
    capture.stopped("late");
    EXPECT_TRUE(stops.empty()) << "a stop after ours is not reported";

    // From here the stored handlers belong to the second session. Its frames must not count
    // either, so the total stays at 1 after the service ends it.
    auto second = LivePeekSession::start(
        capture, 1, {0, 0, 5, 5}, [&](CaptureFrame) { ++frames; },
        [&](const std::string& error) { stops.push_back(error); });
    // The first end is reported with its text. The second is swallowed, so the app hears of one
    // end per session.
    capture.stopped("display went to sleep");
    capture.stopped("again");
    capture.frames({});
    EXPECT_EQ(stops, std::vector<std::string>{"display went to sleep"});
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(second->running());
    EXPECT_NO_THROW(second->stop());

    auto closed = LivePeekSession::start(
        capture, 1, {0, 0, 5, 5}, [&](CaptureFrame) { ++frames; }, [&](const std::string&) {});
    // The service still holds the handler after the session is destroyed, so whatever the handler
    // uses must outlive the session.
    closed.reset();
    capture.frames({});
    EXPECT_EQ(frames, 1) << "closing the peek stops it";
}

TEST(LivePeekSessionTest, NoHandlerRunsOnceStopReturnsWhileFramesPour) {
    auto capture = twoDisplays();
    // Atomic because the service thread increments it while the test thread reads it.
    std::atomic<int> frames{0};
    auto peek = LivePeekSession::start(
        capture, 2, {0, 0, 2, 2}, [&](CaptureFrame) { ++frames; }, [](const std::string&) {});
    std::atomic<bool> go{true};
    std::thread service([&] {
        while (go) capture.deliverFrame(0, 0, 0);
    });
    while (frames.load() < 50) std::this_thread::yield();
    // At least 50 frames have arrived by now, so the service is busy delivering when the stop
    // comes. Stop has to wait for a handler already running, or the count read next could still
    // grow.
    peek->stop();
    const int atStop = frames.load();
    // Frames now come from this thread as well as the service thread, and neither may reach the
    // handler.
    for (int i = 0; i < 1000; ++i) capture.deliverFrame(0, 0, 0);
    go = false;
    // Joined before the last check, so the service thread can add nothing after the comparison. A
    // thread still joinable at its destruction would also end the program.
    service.join();
    EXPECT_EQ(frames.load(), atStop);
}

}  // namespace
}  // namespace quillmar::testing
