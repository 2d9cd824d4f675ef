// What the X server refuses or takes away ends a call, never the app: live peek while the
// screen shrinks under its region and a layout change whose server dies before the rollback, on
// Xorg with the dummy driver (modes that really change); a peek whose server dies, on Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "Quillmar/Utilities/Displays/LivePeekSession.h"
#include "Quillmar/Utilities/Displays/SystemLayout.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SystemDisplays.h"
#include "platform/display/X11ScreenCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FinishesInTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/XorgDummyServer.h"
#include "tests/support/XvfbServer.h"

namespace quillmar::utilities::displays {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

DisplayMode modeSized(platform::DisplayConfiguration& displays, std::int64_t width) {
    const auto ids = displays.onlineDisplayIDs();
    for (const auto& mode : displays.modes(ids->front()))
        if (mode.width == width)
            return {mode.modeID, mode.width, mode.height, mode.pixelWidth, mode.pixelHeight, mode.refreshRate};
    ADD_FAILURE() << "no mode " << width << " wide";
    return {};
}

// The stop handler's words, once the capture service ends the stream by itself.
struct StopRecord {
    std::mutex mutex;
    std::optional<std::string> error;
    std::atomic<int> frames{0};

    void stopped(const std::string& text) {
        std::lock_guard lock(mutex);
        error = text;
    }
    std::optional<std::string> seen() {
        std::lock_guard lock(mutex);
        return error;
    }
};

// Each test has a server of its own: it shrinks its screen or kills it.
class XServerFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display().empty()) GTEST_SKIP() << server.skipReason();
        configuration = platform::makeSystemDisplayConfiguration({server.display(), "", "x11"});
        ASSERT_EQ(configuration->unavailableReason(), std::nullopt);
        layout = std::make_unique<SystemLayout>(*configuration, std::vector<std::filesystem::path>{});
        // Every test starts on the largest mode.
        auto largest = layout->capture();
        largest.displays[0].mode = modeSized(*configuration, 1024);
        ASSERT_EQ(layout->apply(largest), largest);
    }

    testing::XorgDummyServer server;
    std::unique_ptr<platform::DisplayConfiguration> configuration;
    std::unique_ptr<SystemLayout> layout;
};

TEST_F(XServerFaultsTest, APeekWhoseRegionTheScreenNoLongerHasEndsAndTheAppGoesOn) {
    platform::X11ScreenCapture capture(server.display());
    const auto displays = capture.shareableDisplays();
    ASSERT_EQ(displays.size(), 1u);
    StopRecord record;
    // The bottom right corner, which a 640 by 480 screen does not have.
    auto peek = LivePeekSession::start(
        capture, displays.front().id, {900, 700, 64, 48}, [&](platform::CaptureFrame) { ++record.frames; },
        [&](const std::string& error) { record.stopped(error); });
    ASSERT_TRUE(eventually([&] { return record.frames.load() >= 1; }));

    auto smaller = layout->capture();
    smaller.displays[0].mode = modeSized(*configuration, 640);
    EXPECT_EQ(layout->apply(smaller), smaller);

    ASSERT_TRUE(eventually([&] { return record.seen().has_value(); })) << "the stream ran on";
    EXPECT_EQ(record.seen(), "The display region can no longer be read.");
    EXPECT_FALSE(peek->running());
    peek->stop();
    // The same service and the same displays still answer.
    EXPECT_EQ(capture.shareableDisplays().size(), 1u);
    EXPECT_EQ(layout->capture(), smaller);
}

// The server dies while a change awaits confirmation: the automatic rollback at the deadline
// fails, says so through its callback, and keeps the change pending for another try; every
// later call fails the same way; the displays say why they cannot be read. As in the app, the
// loss is first found by another work queue's thread, which lives on; nothing waits for it, and
// a new server changes nothing for the old connection.
TEST_F(XServerFaultsTest, AServerLostDuringALayoutChangeFailsTheRollbackAndKeepsItPending) {
    platform::ManualClock clock;
    platform::ManualQueue rollbackQueue{"rollback", clock};
    std::vector<std::string> rollbackFailures;
    UtilityDisplayController controller(
        {}, layout->transport(), UtilityDisplayController::scheduleOn(rollbackQueue),
        [](std::uint32_t) { return false; },
        [&](const shared::Uuid&, const DisplayControllerError& error) { rollbackFailures.push_back(error.what()); });
    const auto before = layout->capture();
    auto target = before;
    target.displays[0].mode = modeSized(*configuration, 800);
    const auto pending = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    ASSERT_EQ(layout->capture(), target);

    server.kill();
    std::promise<void> found;
    std::promise<void> finished;
    std::thread refresh([&] {
        EXPECT_EQ(configuration->onlineDisplayIDs(), std::nullopt);
        found.set_value();
        finished.get_future().wait();
    });
    found.get_future().wait();

    testing::finishesInTime("the rollback after the loss", [&] { rollbackQueue.advance(15s); });
    ASSERT_EQ(rollbackFailures.size(), 1u) << "the rollback's failure is reported";
    const auto held = controller.pendingLayoutTransactions();
    ASSERT_EQ(held.size(), 1u) << "and the change stays pending";
    EXPECT_EQ(held.front().id, pending.id);

    testing::finishesInTime("the calls after the loss", [&] {
        EXPECT_THROW(controller.rollbackLayout(pending.id), DisplayControllerError);
        EXPECT_EQ(controller.pendingLayoutTransactions().size(), 1u);
        EXPECT_THROW(controller.confirmLayout(pending.id), DisplayControllerError);
        EXPECT_EQ(controller.pendingLayoutTransactions().size(), 1u);
        EXPECT_EQ(configuration->onlineDisplayIDs(), std::nullopt);
        EXPECT_TRUE(configuration->unavailableReason().has_value());
    });

    testing::XorgDummyServer next;
    if (next.display().empty()) GTEST_SKIP() << next.skipReason();
    testing::finishesInTime("the first capture once a new server runs", [&] {
        EXPECT_THROW(layout->capture(), DisplayControllerError);
        EXPECT_TRUE(configuration->unavailableReason().has_value());
    });
    // What is opened on the new server reads it.
    auto reopened = platform::makeSystemDisplayConfiguration({next.display(), "", "x11"});
    EXPECT_EQ(SystemLayout(*reopened, {}).capture().displays.size(), 1u);

    finished.set_value();
    refresh.join();
}

TEST(X11CaptureLossTest, APeekWhoseServerDiesEndsWithTheReason) {
    ASSERT_TRUE(testing::XvfbServer::installed()) << "Xvfb is not installed (scripts/bootstrap installs it)";
    testing::TempDir temp;
    testing::XvfbServer server(temp.path() / "xvfb.log");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    platform::X11ScreenCapture capture(server.display());
    const auto displays = capture.shareableDisplays();
    if (displays.empty()) GTEST_SKIP() << "this Xvfb lists no RandR output";
    StopRecord record;
    auto peek = LivePeekSession::start(
        capture, displays.front().id, {0, 0, 32, 32}, [&](platform::CaptureFrame) { ++record.frames; },
        [&](const std::string& error) { record.stopped(error); });
    ASSERT_TRUE(eventually([&] { return record.frames.load() >= 1; }));
    server.kill();
    ASSERT_TRUE(eventually([&] { return record.seen().has_value(); }));
    EXPECT_EQ(record.seen(), "The X display " + server.display() + " went away.");
    peek->stop();
}

}  // namespace
}  // namespace quillmar::utilities::displays
