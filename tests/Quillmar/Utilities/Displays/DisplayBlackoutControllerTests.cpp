// The blackout: covers one by one or all at once, what ends them, the monitors each mode holds,
// and the one-tool-at-a-time protocol with the pattern controller.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"
#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "tests/Quillmar/Utilities/Displays/DisplayToolsFakes.h"

namespace quillmar::testing {
namespace {

using utilities::displays::DisplayBlackoutController;
using utilities::displays::DisplayPatternController;
using utilities::displays::DisplayTestPattern;
using utilities::displays::DisplayToolsNotificationCenter;
using utilities::displays::kBlackoutAllMask;
using utilities::displays::kBlackoutSingleMask;
using Ids = std::set<std::uint32_t>;

// Covers are looked at from two sides: covered() asks the controller and coverWindows() asks the
// surface. A cover forgotten by one but still held by the other shows up as a difference.
class BlackoutTest : public ::testing::Test {
protected:
    Ids covered() const { return blackout.coveredDisplays().value(); }
    Ids coverWindows() const {
        Ids ids;
        for (const auto& [id, clicked] : surface.covers) ids.insert(id);
        return ids;
    }

    FakeBlackoutSurface surface;
    DisplayToolsNotificationCenter notifications;
    // Built last, because it is handed the surface and the notification center, and destroyed
    // before them.
    DisplayBlackoutController blackout{surface, notifications};
};

TEST_F(BlackoutTest, EscapeEndsSingleCoversAndIsConsumedOtherKeysPass) {
    blackout.cover(2);
    EXPECT_EQ(covered(), Ids{2});
    // Single covers hold just the inside monitor; the one for input outside the app belongs to
    // covering all.
    EXPECT_EQ(surface.localMask, kBlackoutSingleMask);
    EXPECT_FALSE(surface.globalMask);
    EXPECT_FALSE(surface.input(10, 0));  // another key passes through
    EXPECT_FALSE(surface.input(1));      // a click is not watched: the cover itself takes it
    EXPECT_EQ(covered(), Ids{2});
    // Key code 53 is Escape. The result true means that the key press is consumed, where the other
    // key above gave false.
    EXPECT_TRUE(surface.input(10, 53));
    EXPECT_TRUE(covered().empty());
    EXPECT_TRUE(surface.covers.empty());
    EXPECT_FALSE(surface.localMask);
}

TEST_F(BlackoutTest, ClickingACoverEndsOnlyThatOneUnlessAllAreCovered) {
    blackout.cover(1);
    blackout.cover(2);
    // The other cover is still up, so the monitor must stay as well.
    surface.click(1);
    EXPECT_EQ(covered(), Ids{2});
    EXPECT_EQ(surface.localMask, kBlackoutSingleMask);

    blackout.coverAll();
    EXPECT_EQ(covered(), (Ids{1, 2, 3}));
    // While everything is covered, a click on one cover ends all three.
    surface.click(3);
    EXPECT_TRUE(covered().empty());
    EXPECT_FALSE(blackout.isCoveringAll());
}

TEST_F(BlackoutTest, AnyWatchedInputEndsCoverAll) {
    for (int type : {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 22, 25, 26, 27}) {
        // Covered afresh for each type, since the input of the previous pass took all covers down.
        blackout.coverAll();
        // Stops the test here when a monitor is missing, because the input below would then prove
        // nothing.
        ASSERT_EQ(surface.localMask, kBlackoutAllMask);
        ASSERT_EQ(surface.globalMask, kBlackoutAllMask);
        EXPECT_TRUE(surface.input(type)) << type;
        EXPECT_TRUE(covered().empty()) << type;
        EXPECT_FALSE(surface.localMask) << type;
        EXPECT_FALSE(surface.globalMask) << type;
    }
    blackout.coverAll();
    // Input outside the app comes in by the global monitor. There is no answer to check, since
    // such a monitor only watches.
    surface.global();
    EXPECT_TRUE(covered().empty());
}

TEST_F(BlackoutTest, CoversComeAndGoOneByOne) {
    blackout.cover(1);
    blackout.cover(2);
    // Covering a display twice adds nothing, and both covers share the one monitor counted below.
    blackout.cover(2);
    EXPECT_EQ(surface.localInstalls, 1);
    blackout.restore(1);
    EXPECT_EQ(covered(), Ids{2});
    EXPECT_EQ(surface.localMask, kBlackoutSingleMask);
    // The last cover takes the monitor with it.
    blackout.restore(2);
    EXPECT_FALSE(surface.localMask);
    EXPECT_EQ(coverWindows(), Ids{});
}

TEST_F(BlackoutTest, CoverAllReplacesSingleCoversAndOneRestoreKeepsTheWideMonitors) {
    blackout.cover(2);
    blackout.coverAll();
    EXPECT_TRUE(blackout.isCoveringAll());
    EXPECT_EQ(coverWindows(), (Ids{1, 2, 3}));
    EXPECT_EQ(surface.localMask, kBlackoutAllMask);
    // Uncovering one display does not leave the mode: the rest still end together on any watched
    // input.
    blackout.restore(2);
    EXPECT_TRUE(blackout.isCoveringAll());
    EXPECT_EQ(surface.globalMask, kBlackoutAllMask);
    // Going through cover() again must not narrow the monitors to the single mask.
    blackout.cover(2);
    EXPECT_EQ(covered(), (Ids{1, 2, 3}));
    EXPECT_EQ(surface.localMask, kBlackoutAllMask);
}

TEST_F(BlackoutTest, DisconnectedOrUnnumberedDisplaysAreNotCovered) {
    // Display 9 is not on the surface, whose displays are 1, 2 and 3. With no cover up, no monitor
    // is installed either.
    blackout.cover(9);
    EXPECT_TRUE(covered().empty());
    EXPECT_EQ(surface.localInstalls, 0);

    surface.screenList = {{.id = std::nullopt, .name = "A"}, {.id = std::nullopt, .name = "B"}};
    blackout.coverAll();
    EXPECT_TRUE(covered().empty());
    // The mode must not stay on with nothing covered, or the state would claim covers that do not
    // exist.
    EXPECT_FALSE(blackout.isCoveringAll());
}

TEST_F(BlackoutTest, ScreenChangesAndTheAppsEndRemoveEveryCover) {
    blackout.cover(1);
    blackout.cover(3);
    blackout.screenConfigurationChanged();
    EXPECT_TRUE(covered().empty());
    blackout.coverAll();
    blackout.applicationWillTerminate();
    EXPECT_TRUE(covered().empty());
    EXPECT_FALSE(surface.globalMask);
}

TEST_F(BlackoutTest, AMissingGlobalMonitorIsReportedAndInsideInputStillEndsTheCovers) {
    // The covers still go up; the surface's text becomes the notice, and it goes away together
    // with the covers.
    surface.globalUnavailable = "no global input on this session";
    blackout.coverAll();
    EXPECT_EQ(blackout.monitorNotice().value(), "no global input on this session");
    EXPECT_EQ(covered(), (Ids{1, 2, 3}));
    EXPECT_TRUE(surface.input(10, 4));
    EXPECT_TRUE(covered().empty());
    EXPECT_FALSE(blackout.monitorNotice().value());
}

TEST_F(BlackoutTest, WithoutAnyMonitorACoverStillEndsByAClick) {
    surface.localAvailable = false;
    blackout.cover(1);
    EXPECT_EQ(covered(), Ids{1});
    blackout.cover(2);
    EXPECT_EQ(surface.localInstalls, 2);  // an empty monitor field is tried again
    // A click reaches the cover's own callback, so it works with no monitor at all.
    surface.click(1);
    surface.click(2);
    EXPECT_TRUE(covered().empty());
}

TEST_F(BlackoutTest, OnlyOneDisplayToolShowsContent) {
    FakePatternSurface patternSurface;
    // Both tools need the same displays, so that an id means the same screen to each.
    patternSurface.screenList = surface.screenList;
    // The shared notification center is the only link between the two controllers: each learns
    // from it that the other has started to show something.
    DisplayPatternController patterns(patternSurface, notifications);

    blackout.cover(2);
    patterns.show(DisplayTestPattern::white, 1);
    EXPECT_TRUE(covered().empty()) << "a pattern takes the covers down";
    EXPECT_EQ(patternSurface.shownOn, 1U);

    blackout.cover(2);
    EXPECT_FALSE(patterns.isPresenting().value()) << "a cover closes the pattern";
    EXPECT_FALSE(patternSurface.shownOn);
    EXPECT_EQ(covered(), Ids{2}) << "the cover's own notice leaves it standing";

    // The adjustment walkthrough counts as content too and takes the covers down like a pattern
    // does.
    patterns.showAdjustment(1, [](std::string_view key) { return std::string(key); });
    EXPECT_TRUE(covered().empty());
    // The notice also works when neither tool sent it: whoever posts it closes what is shown.
    notifications.post(utilities::displays::kDeactivate);
    EXPECT_FALSE(patterns.isPresenting().value());
}

}  // namespace
}  // namespace quillmar::testing
