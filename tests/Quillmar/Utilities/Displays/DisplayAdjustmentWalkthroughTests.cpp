// The gamma walkthrough's rules: steps and their texts, the layout, and the test images' geometry
// (the gamma lines on the device pixel grid).
#include <gtest/gtest.h>

#include <cmath>

#include "Quillmar/Utilities/Displays/DisplayAdjustmentWalkthrough.h"

namespace quillmar::testing {
namespace {

using namespace utilities::displays;

// Every text comes back as its key in angle brackets, so the expectations show which key was asked
// for and do not depend on a translation.
DisplayAdjustmentWalkthrough keysOnly() {
    return DisplayAdjustmentWalkthrough([](std::string_view key) { return "<" + std::string(key) + ">"; });
}

TEST(DisplayAdjustmentWalkthroughTest, StepsTextsAndControls) {
    auto walk = keysOnly();
    // One row for each step, in order; secondLine is the part of the subtitle after the line
    // break, which only the gamma step replaces with a caution.
    struct Row {
        std::string heading, next, secondLine;
        bool back, gamma, light;
    };
    const std::vector<Row> rows = {
        {"<display.adjust.intro.title>", "<display.adjust.start>", "<display.adjust.scope>", false, false, false},
        {"1 / 4 · <display.adjust.black.title>", "<display.adjust.next>", "<display.adjust.scope>", true, false, false},
        {"2 / 4 · <display.adjust.white.title>", "<display.adjust.next>", "<display.adjust.scope>", true, false, true},
        {"3 / 4 · <display.adjust.gamma.title>", "<display.adjust.next>", "<display.adjust.gamma.caution>", true, true,
         false},
        {"4 / 4 · <display.adjust.neutral.title>", "<display.adjust.done>", "<display.adjust.scope>", true, false,
         false}};
    // The row index doubles as the step number. The advance at the end of each pass moves on to
    // the next row, so it has to stay the last check.
    for (std::size_t step = 0; step < rows.size(); ++step) {
        const auto& row = rows[step];
        EXPECT_EQ(walk.step(), static_cast<int>(step));
        EXPECT_EQ(walk.heading(), row.heading);
        EXPECT_EQ(walk.explanation(),
                  "<display.adjust." + std::string(DisplayAdjustmentWalkthrough::stepName(walk.step())) + ".body>");
        EXPECT_EQ(walk.subtitle(), "<display.adjust.click>\n" + row.secondLine);
        EXPECT_EQ(walk.nextTitle(), row.next);
        EXPECT_EQ(walk.backEnabled(), row.back);
        EXPECT_EQ(walk.gammaButtonsVisible(), row.gamma);
        EXPECT_EQ(walk.lightStep(), row.light);
        EXPECT_EQ(walk.advance(), step < 4);
    }
    EXPECT_EQ(walk.step(), 4) << "advancing on the last step ends the walkthrough instead";
}

TEST(DisplayAdjustmentWalkthroughTest, BackStopsAtZeroAndStartOverClearsTheGamma) {
    auto walk = keysOnly();
    // Already on step 0, so this must not go below it.
    walk.previous();
    EXPECT_EQ(walk.step(), 0);
    walk.advance();
    walk.advance();
    walk.advance();
    // Three advances have led to step 3, the one that shows the gamma buttons.
    walk.selectGamma(2);
    walk.selectGamma(7);
    EXPECT_EQ(walk.selectedGamma(), 2) << "a tag above 4 is ignored";
    walk.previous();
    EXPECT_EQ(walk.step(), 2);
    walk.startOver();
    EXPECT_EQ(walk.step(), 0);
    EXPECT_FALSE(walk.selectedGamma());
}

TEST(DisplayAdjustmentWalkthroughTest, LayoutOfLabelsButtonsAndRadios) {
    const auto layout = DisplayAdjustmentWalkthrough::layout(1000, 800, {50, 100, 60, 70});
    // The margin is 60 on both sides, which leaves 1000 - 2 * 60 = 880 for the text.
    EXPECT_EQ(layout.heading, (PatternRect{60, 710, 880, 44}));
    EXPECT_EQ(layout.explanation, (PatternRect{60, 600, 880, 100}));
    EXPECT_EQ(layout.subtitle, (PatternRect{60, 104, 880, 60}));
    // Widths 90, 112, 90, 90 and three gaps of 12: a row of 418 centred on 500.
    EXPECT_EQ(layout.buttons[0], (PatternRect{291, 35, 90, 34}));
    // 291 + 90 + 12 = 393. The last button follows two further on: 393 + 112 + 12 + 90 + 12 = 619.
    EXPECT_EQ(layout.buttons[1], (PatternRect{393, 35, 112, 34}));
    EXPECT_EQ(layout.buttons[3], (PatternRect{619, 35, 90, 34}));
    // Five buttons of 80 with gaps of 10 make 440, and (1000 - 440) / 2 = 280. The fifth starts 4
    // * 90 further right, at 640.
    EXPECT_EQ(layout.gammaButtons[0], (PatternRect{280, 178, 80, 30}));
    EXPECT_EQ(layout.gammaButtons[4], (PatternRect{640, 178, 80, 30}));
    // The margin has limits: a narrow screen still gets 32 and a very wide one no more than 80,
    // with 60 at a width of 1000 in between.
    EXPECT_DOUBLE_EQ(DisplayAdjustmentWalkthrough::layout(400, 800, {}).heading.x, 32);
    EXPECT_DOUBLE_EQ(DisplayAdjustmentWalkthrough::layout(3000, 800, {}).heading.x, 80);
}

TEST(DisplayAdjustmentWalkthroughTest, PatchesOfTheLevelAndRampSteps) {
    const auto ramp = DisplayAdjustmentWalkthrough::patches(0, 1000, 800);
    ASSERT_EQ(ramp.size(), 16U);
    EXPECT_DOUBLE_EQ(ramp[0].rect.x, 80);
    EXPECT_DOUBLE_EQ(ramp[1].rect.x, ramp[0].rect.x + ramp[0].rect.width) << "a seamless ramp";
    EXPECT_DOUBLE_EQ(ramp[15].gray, 1.0);
    EXPECT_FALSE(ramp[3].label);

    const auto black = DisplayAdjustmentWalkthrough::patches(1, 1000, 800);
    ASSERT_EQ(black.size(), 8U);
    // Eight cells share the 840 between margins of 80, which gives 105 each. A patch is inset by 6
    // on both sides of its cell, so the first starts at 86 and is 93 wide.
    EXPECT_DOUBLE_EQ(black[0].rect.x, 86);
    EXPECT_DOUBLE_EQ(black[0].rect.width, 105 - 12);
    EXPECT_EQ(black[3].label, "8");
    // The label is the 8-bit level and the gray is the same level as a fraction of 255.
    EXPECT_DOUBLE_EQ(black[3].gray, 8 / 255.0);
    EXPECT_DOUBLE_EQ(black[0].labelY, 235 - 28);
    EXPECT_EQ(DisplayAdjustmentWalkthrough::patches(2, 1000, 800).back().label, "255");
    // The gamma step has no plain patches; its images come from gammaPatches.
    EXPECT_TRUE(DisplayAdjustmentWalkthrough::patches(3, 1000, 800).empty());

    EXPECT_DOUBLE_EQ(DisplayAdjustmentWalkthrough::testArea(1000, 400).height, 40) << "a short screen keeps 40";
}

TEST(DisplayAdjustmentWalkthroughTest, GammaPatchesSitOnTheDevicePixelGrid) {
    for (const double scale : {1.0, 2.0}) {
        // The odd size matters: half of 1001 is 500.5, which lies between two pixels at scale 1,
        // so centring without rounding would fail the grid check.
        const auto patches = DisplayAdjustmentWalkthrough::gammaPatches(1001, 801, scale);
        ASSERT_EQ(patches.size(), 5U);
        // Each gray is 0.5 raised to 1 / gamma, for 1.8, 2.0, 2.2, 2.4 and 2.6. For 2.2 that is
        // 0.5 ^ 0.4545 = 0.7297, the level that gives half the light on a screen with that gamma.
        const std::vector<double> grays = {0.6804, 0.7071, 0.7297, 0.7492, 0.7660};
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const auto& patch = patches[i];
            EXPECT_NEAR(patch.gray, grays[i], 1e-4);
            // A value is on the grid when it is whole after scaling: 10.5 points is fine at scale
            // 2 but not at scale 1.
            for (double value : {patch.rect.x, patch.rect.width, patch.rect.height, patch.halfWidth})
                EXPECT_DOUBLE_EQ(value * scale, std::round(value * scale)) << scale;
            // One row is one device pixel high, so the number of rows is the patch height in
            // device pixels.
            EXPECT_DOUBLE_EQ(patch.rowHeight, 1 / scale);
            EXPECT_EQ(patch.lineRows, static_cast<int>(patch.rect.height * scale));
        }
        EXPECT_EQ(patches[0].label, "1.8");
        EXPECT_EQ(patches[4].label, "2.6");
    }
    // The same screen at both scales: the patch keeps its height in points, and rows half as high
    // fit in twice as often.
    const auto single = DisplayAdjustmentWalkthrough::gammaPatches(1000, 800, 1);
    const auto twice = DisplayAdjustmentWalkthrough::gammaPatches(1000, 800, 2);
    EXPECT_EQ(twice[0].lineRows, 2 * single[0].lineRows) << "half-point lines at scale 2";
}

}  // namespace
}  // namespace quillmar::testing
