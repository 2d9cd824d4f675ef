// The test patterns: the sequence, what each image is made of, the controller's screens, and
// presenting, closing and the not-connected error.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Displays/DisplayPatternController.h"
#include "tests/Quillmar/Utilities/Displays/DisplayToolsFakes.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;

TEST(DisplayTestPatternTest, SequenceRawValuesAndColours) {
    std::vector<std::string> seen;
    std::optional<DisplayTestPattern> pattern = DisplayTestPattern::white;
    // Walks from white until nextPattern gives nullopt, so a sequence that wrapped round would
    // never leave the loop. Each step also turns the raw value back into its pattern.
    while (pattern) {
        seen.emplace_back(rawValue(*pattern));
        EXPECT_EQ(displayTestPattern(rawValue(*pattern)), pattern);
        pattern = nextPattern(*pattern);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"white", "black", "red", "green", "blue", "graySteps", "gradient", "grid"}));
    EXPECT_FALSE(displayTestPattern("purple"));
    EXPECT_EQ(solidColor(DisplayTestPattern::red), (PatternColor{1, 0, 0}));
    EXPECT_EQ(solidColor(DisplayTestPattern::blue), (PatternColor{0, 0, 1}));
    // A pattern made of lines has no single colour to fill with.
    EXPECT_FALSE(solidColor(DisplayTestPattern::grid));
}

TEST(DisplayTestPatternTest, GrayStepsAndGridGeometry) {
    // Eleven bands over 1100 are 100 wide each, and the gray rises by a tenth per band: band 5 is
    // 0.5 and the last is 1.0. The last band has to end exactly at the full width, or a strip
    // would stay uncovered.
    const auto bands = grayStepBands(1100, 200);
    ASSERT_EQ(bands.size(), 11U);
    EXPECT_EQ(bands.front().rect, (PatternRect{0, 0, 100, 200}));
    EXPECT_DOUBLE_EQ(bands.front().gray, 0.0);
    EXPECT_DOUBLE_EQ(bands[5].gray, 0.5);
    EXPECT_DOUBLE_EQ(bands.back().rect.x + bands.back().rect.width, 1100);
    EXPECT_DOUBLE_EQ(bands.back().gray, 1.0);

    const auto lines = gridLines(1600, 1000);
    // 17 vertical lines (0 to 16) come before 11 horizontal ones (17 to 27), and both groups
    // include the two outer edges.
    ASSERT_EQ(lines.size(), 28U);
    EXPECT_DOUBLE_EQ(lines[0].x1, 0);
    EXPECT_DOUBLE_EQ(lines[16].x1, 1600);
    EXPECT_DOUBLE_EQ(lines[17].y1, 0);
    EXPECT_DOUBLE_EQ(lines[27].y1, 1000);
    // A size of zero in either direction gives no shapes at all.
    EXPECT_TRUE(gridLines(0, 10).empty());
    EXPECT_TRUE(grayStepBands(10, 0).empty());
}

class PatternControllerTest : public ::testing::Test {
protected:
    FakePatternSurface surface;
    DisplayToolsNotificationCenter notifications;
    // Built from the surface and the notifications, so it has to be declared after them.
    DisplayPatternController controller{surface, notifications};
};

TEST_F(PatternControllerTest, ListsNumberedScreensAndPresentsOneWindowAtATime) {
    // The fake lists three screens, but "Unnamed" has no id to present on and is left out.
    EXPECT_EQ(controller.screens().value(), (std::vector<DisplayPatternScreen>{{1, "Built-in"}, {2, "Studio"}}));
    controller.show(DisplayTestPattern::white, 2);
    EXPECT_TRUE(controller.isPresenting().value());
    EXPECT_EQ(surface.shownOn, 2U);
    EXPECT_EQ(surface.shown.firstPattern, DisplayTestPattern::white);
    controller.show(DisplayTestPattern::white, 1);
    EXPECT_EQ(surface.shownOn, 1U);
    // Moving from screen 2 to screen 1 closes the first window before the second is shown.
    EXPECT_EQ(surface.closes, 1);

    // Plays the user closing the window through the callback given to the surface. That is the
    // second close, so the extra close() below must leave the count at 2.
    surface.requestClose();
    EXPECT_FALSE(controller.isPresenting().value());
    EXPECT_FALSE(surface.shownOn);
    controller.close();
    EXPECT_EQ(surface.closes, 2) << "closing with nothing shown only clears the flag";
}

TEST_F(PatternControllerTest, AGoneDisplayClosesTheCurrentWindowAndSaysSo) {
    controller.show(DisplayTestPattern::white, 1);
    bool posted = false;
    notifications.addObserver(kWillPresentContent, [&](const void*) { posted = true; });
    // Screen 2 disappears after the controller listed it, so show() has to read the screens again
    // to notice.
    surface.screenList = {{.id = 1, .name = "Built-in"}};
    controller.show(DisplayTestPattern::white, 2);
    EXPECT_FALSE(surface.shownOn);
    EXPECT_FALSE(controller.isPresenting().value());
    EXPECT_EQ(controller.errorMessage().value(), std::string(kPatternDisplayNotConnected));
    EXPECT_FALSE(posted) << "no notice, so covers stay";
    EXPECT_EQ(controller.screens().value().size(), 1U);

    controller.show(DisplayTestPattern::white, 1);
    EXPECT_FALSE(controller.errorMessage().value()) << "the next attempt clears the error";
}

TEST_F(PatternControllerTest, ScreenChangesSleepAndTheAppsEndClose) {
    // Four separate ways to end a presentation. Each round shows the pattern afresh, so none
    // passes on the strength of the one before.
    for (auto end : std::vector<std::function<void()>>{
             [&] { controller.screenConfigurationChanged(); }, [&] { controller.systemWillSleep(); },
             [&] { controller.applicationWillTerminate(); }, [&] { notifications.post(kDeactivate); }}) {
        controller.show(DisplayTestPattern::grid, 1);
        ASSERT_TRUE(controller.isPresenting().value());
        end();
        EXPECT_FALSE(controller.isPresenting().value());
        EXPECT_FALSE(surface.shownOn);
    }
    // Removes "Studio". Two records remain, but only "Built-in" has an id, hence one listed
    // screen.
    surface.screenList.pop_back();
    controller.screenConfigurationChanged();
    EXPECT_EQ(controller.screens().value().size(), 1U);
}

}  // namespace
}  // namespace quillmar::testing
