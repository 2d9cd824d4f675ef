/*
 * Drives display layouts on a real Xorg server with the dummy driver: capturing the arrangement,
 * changing the mode as a transaction, and refusing arrangements the screen cannot show. Each
 * fixture test builds its own configuration and SystemLayout over the one server of the suite, so
 * a mode left changed would carry over to the next test. Time in the transaction test is a manual
 * clock and queue, so the rollback runs when the test advances them. The last test needs no server
 * and checks the reasons given when no X display can be used.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Displays/SystemLayout.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SystemDisplays.h"
#include "tests/support/XorgDummyServer.h"

namespace quillmar::utilities::displays {
namespace {

using Case = DisplayControllerError::Case;
using namespace std::chrono_literals;

// One real X server for the suite: starting Xorg takes a moment.
class XRandRLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new testing::XorgDummyServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A server that did not come up skips the test with its reason instead of failing it. The
    // layout works through the configuration, so that one is made first, and being declared first
    // it is also destroyed last.
    void SetUp() override {
        if (server->display().empty()) GTEST_SKIP() << server->skipReason();
        configuration = platform::makeSystemDisplayConfiguration({server->display(), "", "x11"});
        ASSERT_EQ(configuration->unavailableReason(), std::nullopt);
        layout = std::make_unique<SystemLayout>(*configuration, std::vector<std::filesystem::path>{});
    }

    // The first mode of the given width on the first online display, copied field by field into
    // the layout's own mode type. If none matches, the failure is recorded and an empty mode
    // returned, so the caller carries on with a test that has already failed.
    static DisplayMode modeSized(SystemLayout& layout, platform::DisplayConfiguration& displays, std::int64_t width) {
        const auto ids = displays.onlineDisplayIDs();
        for (const auto& mode : displays.modes(ids->front()))
            if (mode.width == width)
                return {mode.modeID, mode.width, mode.height, mode.pixelWidth, mode.pixelHeight, mode.refreshRate};
        ADD_FAILURE() << "no mode " << width << " wide";
        (void)layout;
        return {};
    }

    static inline testing::XorgDummyServer* server = nullptr;
    std::unique_ptr<platform::DisplayConfiguration> configuration;
    std::unique_ptr<SystemLayout> layout;
};

TEST_F(XRandRLayoutTest, CapturesTheDummyMonitor) {
    const auto captured = layout->capture();
    ASSERT_EQ(captured.displays.size(), 1u);
    const auto& state = captured.displays[0];
    EXPECT_EQ(state.origin, (DisplayLayout::Point{0, 0}));
    EXPECT_EQ(state.rotation, 0);
    EXPECT_FALSE(state.identity.builtIn);
    EXPECT_EQ(state.identity.name, DisplayIdentity::synthesizedName(0, 0, 0, false));
    EXPECT_TRUE(state.mode.isSane());
    // The rate is worked out from the mode's timings and need not be a whole number, so 59 to 61
    // passes.
    EXPECT_NEAR(state.mode.refreshRate, 60, 1);
    // Two captures with no change between them are equal. The other tests rely on this when they
    // compare whole layouts.
    EXPECT_EQ(layout->capture(), captured);
}

// A real mode change made as a transaction: applied, read back, and rolled back when nobody
// confirms it.
TEST_F(XRandRLayoutTest, AppliesAndRollsBackARealModeChange) {
    platform::ManualClock clock;
    platform::ManualQueue rollbackQueue{"rollback", clock};
    UtilityDisplayController controller(
        {}, layout->transport(), UtilityDisplayController::scheduleOn(rollbackQueue),
        [](std::uint32_t) { return false; }, [](const shared::Uuid&, const DisplayControllerError&) {});
    const auto before = layout->capture();
    auto target = before;
    // Picks a width the display does not have now, so that the change is a real one: 800 gives
    // 640, anything else gives 800.
    const std::int64_t otherWidth = before.displays[0].mode.width == 800 ? 640 : 800;
    target.displays[0].mode = modeSized(*layout, *configuration, otherWidth);

    const auto pending = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    // The transaction carries the layout from before the change, which is what the rollback puts
    // back.
    EXPECT_EQ(pending.rollback, before);
    const auto changed = layout->capture();
    EXPECT_EQ(changed.displays[0].mode.width, otherWidth);
    EXPECT_EQ(changed, target);

    // Nobody has confirmed, so moving the queue on by 15 seconds runs the rollback, and the
    // transaction is no longer pending.
    rollbackQueue.advance(15s);
    EXPECT_EQ(layout->capture(), before);
    EXPECT_TRUE(controller.pendingLayoutTransactions().empty());

    // Confirmed, it stays.
    const auto confirmed = controller.beginApplyingLayout(target, std::nullopt, clock.now());
    controller.confirmLayout(confirmed.id);
    // Twice the time that rolled back the unconfirmed change above, so a rollback still scheduled
    // would have run by now.
    rollbackQueue.advance(30s);
    EXPECT_EQ(layout->capture(), target);
    // Puts the first mode back for the tests that share this server, and shows that apply()
    // returns the layout it reached.
    EXPECT_EQ(layout->apply(before), before);
}

TEST_F(XRandRLayoutTest, RefusesWhatTheScreenCannotShow) {
    const auto before = layout->capture();
    auto negative = before;
    // Puts the display 100 pixels left of the screen's origin, where an X screen has no room.
    negative.displays[0].origin = {-100, 0};
    try {
        layout->apply(negative);
        ADD_FAILURE() << "applied";
    } catch (const DisplayControllerError& error) {
        EXPECT_EQ(error.errorCase(), Case::layoutApplyFailed);
    }
    auto unknownMode = before;
    // A made-up mode, both in its ID and in its 333 by 222 size, so it cannot be matched by
    // either.
    unknownMode.displays[0].mode = {12345, 333, 222, 333, 222, 60};
    try {
        layout->apply(unknownMode);
        ADD_FAILURE() << "applied";
    } catch (const DisplayControllerError& error) {
        EXPECT_EQ(error.errorCase(), Case::layoutApplyFailed);
    }
    // Both refusals must leave the screen as it was, with no part of the layout applied.
    EXPECT_EQ(layout->capture(), before);
}

TEST(SystemDisplaysTest, WaylandAndMissingDisplaysAreUnavailableWithTheReason) {
    // The Wayland session type wins over the X display named beside it. The display IDs are then
    // nullopt, which tells "cannot be asked" from an empty list.
    auto wayland = platform::makeSystemDisplayConfiguration({":0", "wayland-0", "wayland"});
    EXPECT_EQ(wayland->unavailableReason(), "Display layouts are not supported on Wayland sessions");
    EXPECT_EQ(wayland->onlineDisplayIDs(), std::nullopt);
    auto none = platform::makeSystemDisplayConfiguration({"", "", "x11"});
    EXPECT_EQ(none->unavailableReason(), "No X display is reachable");
    auto gone = platform::makeSystemDisplayConfiguration({":9876", "", "x11"});
    EXPECT_EQ(gone->unavailableReason(), "The X display :9876 cannot be opened");
    // A layout can be built over an unavailable configuration; the error comes at the first
    // capture, with the same case as a failed apply.
    SystemLayout layout(*wayland, {});
    try {
        layout.capture();
        ADD_FAILURE() << "captured";
    } catch (const DisplayControllerError& error) {
        EXPECT_EQ(error.errorCase(), DisplayControllerError::Case::layoutApplyFailed);
    }
}

}  // namespace
}  // namespace quillmar::utilities::displays
