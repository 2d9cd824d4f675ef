/*
 * Tests the adjustment panel of a feature row: how stored numbers map to slider positions and
 * signed texts, which callbacks an edit raises, and when a section takes input. The mapping
 * functions are checked on bare numbers. For the rest, a Page holds the values and a log, inputs()
 * binds both into a FeatureRowModel, and the panel model is built on that row. A setter on the
 * panel thus writes into the Page, while the log keeps the order of the callbacks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentModel.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"

namespace quillmar::testing {
namespace {

using uikit::Binding;
using uikit::FeatureRowAdjustmentModel;
using uikit::FeatureRowInputs;
using uikit::FeatureRowModel;
using uikit::FeatureSpec;

using Model = FeatureRowAdjustmentModel;

// Negative values map to themselves, while positive ones are halved: a stored 2 sits at position 1
// and a stored 0.5 at 0.25. The stored range of -1 to 2 thus fits a track from -1 to 1 with 0 in
// its middle.
TEST(AdjustmentMapping, DistanceTrackStretchesItsRightHalf) {
    struct Case {
        double stored;
        double position;
        const char* shown;
    };
    // The text is the stored value times 100, rounded, and its sign comes from the rounded number:
    // -0.001 gives -0.1, which rounds to zero and takes a plus.
    const Case cases[] = {
        {2, 1, "+200"},      {1, 0.5, "+100"}, {0.5, 0.25, "+50"},     {0, 0, "+0"},
        {-0.5, -0.5, "-50"}, {-1, -1, "-100"}, {-0.001, -0.001, "+0"},  // never "-0"
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Model::distanceSliderPosition(c.stored), c.position) << c.stored;
        EXPECT_DOUBLE_EQ(Model::distanceStoredValue(c.position), c.stored) << c.stored;
        EXPECT_EQ(Model::distanceText(c.stored), c.shown) << c.stored;
    }
    // The three-quarter point of the track (position 0.5) stores 1.0.
    EXPECT_DOUBLE_EQ(Model::distanceStoredValue(0.5), 1.0);
}

TEST(AdjustmentMapping, SpeedsShowTheirDistanceFromTheMiddle) {
    struct Case {
        double pointer;
        const char* pointerShown;
        double scroll;
        const char* scrollShown;
    };
    // The pointer text is the value minus 1.5 with two decimals, so 2.25 gives +0.75. The scroll
    // text is the offset from 0.5 as a percentage of 0.5, so 0.75 gives 0.25 / 0.5, or +50. The
    // last row lies just under both middles, where the rounded zero still gets a plus.
    const Case cases[] = {
        {1.5, "+0.00", 0.5, "+0"},    {3, "+1.50", 1, "+100"},        {0, "-1.50", 0, "-100"},
        {2.25, "+0.75", 0.75, "+50"}, {1.499, "+0.00", 0.4999, "+0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Model::pointerSpeedText(c.pointer), c.pointerShown) << c.pointer;
        EXPECT_EQ(Model::scrollSpeedText(c.scroll), c.scrollShown) << c.scroll;
    }
    EXPECT_EQ(Model::distanceText(std::numeric_limits<double>::quiet_NaN()), "+0");
}

// A page for the panel: its values, and every callback it hears, in order.
struct Page {
    bool isOn = true;
    double distance = 0;
    double pointer = 1.5;
    double scroll = 0.5;
    double balance = 0.5;
    std::int64_t count = 5;
    std::array<bool, 2> keys{false, true};
    std::vector<std::string> heard;

    // The bindings and callbacks refer to this Page's own members, so it must stay in place and
    // outlive the rows built from them.
    FeatureRowInputs inputs() {
        return FeatureRowInputs{
            .spec = FeatureSpec{.title = "feature.demo"},
            .isOn = Binding<bool>::to(isOn),
            .distanceAdjustment = Binding<double>::to(distance),
            .onDistanceEditingEnded = [this] { heard.push_back("distanceEnded"); },
            .pointerSpeed = Binding<double>::to(pointer),
            .scrollSpeed = Binding<double>::to(scroll),
            .onSpeedEditingEnded = [this] { heard.push_back("speedEnded"); },
            .onMouseEditingChanged =
                [this](bool editing) { heard.push_back(editing ? "mouse(true)" : "mouse(false)"); },
            .audioBalance = Binding<double>::to(balance),
            .audioBalanceAvailable = true,
            .onBalanceEditingChanged =
                [this](bool editing) { heard.push_back(editing ? "balance(true)" : "balance(false)"); },
            .keyAssignments = {{"⌘", Binding<bool>::to(keys[0])}, {"⌥", Binding<bool>::to(keys[1])}},
            .keyAssignmentsTitle = "Keys",
            .countAdjustment = Binding<std::int64_t>::to(count),
            .countAdjustmentTitle = "Recent apps",
            .countAdjustmentApplyTitle = "Apply",
            .onCountAdjustmentApply = [this] { heard.push_back("apply"); },
        };
    }
};

TEST(AdjustmentEditing, DragsReportTheirStartAndEndInOrder) {
    KitTestEnvironment kit;
    Page page;
    FeatureRowModel row(page.inputs(), kit.environment);
    Model panel(row);

    // Moving the slider adds nothing to the log; the start and the end of the drag do. At the end
    // distanceEnded comes before mouse(false), so the page hears of the finished distance while
    // the mouse edit is still open.
    panel.distanceEditingChanged(true);
    panel.setDistanceSliderPosition(0.5);
    panel.distanceEditingChanged(false);
    EXPECT_DOUBLE_EQ(page.distance, 1.0);
    EXPECT_EQ(panel.distanceText(), "+100");
    EXPECT_EQ(page.heard, (std::vector<std::string>{"mouse(true)", "distanceEnded", "mouse(false)"}));

    page.heard.clear();
    // The two speeds share one pair of calls, so changing both within it gives a single
    // speedEnded.
    panel.speedEditingChanged(true);
    panel.setPointerSpeed(2.25);
    panel.setScrollSpeed(0.75);
    panel.speedEditingChanged(false);
    EXPECT_EQ(panel.pointerSpeedText(), "+0.75");
    EXPECT_EQ(panel.scrollSpeedText(), "+50");
    EXPECT_EQ(page.heard, (std::vector<std::string>{"mouse(true)", "speedEnded", "mouse(false)"}));

    page.heard.clear();
    // Balance reports through its own callback and raises no mouse reports.
    panel.balanceEditingChanged(true);
    panel.setBalance(0.8);
    panel.balanceEditingChanged(false);
    EXPECT_DOUBLE_EQ(page.balance, 0.8);
    EXPECT_EQ(page.heard, (std::vector<std::string>{"balance(true)", "balance(false)"}));
}

TEST(AdjustmentEditing, ResetButtonsStoreTheMiddleAndEndTheEdit) {
    KitTestEnvironment kit;
    Page page;
    page.distance = 1.7;
    page.balance = 0.1;
    FeatureRowModel row(page.inputs(), kit.environment);
    Model panel(row);

    panel.resetDistance();
    EXPECT_DOUBLE_EQ(page.distance, 0);
    // Once, and without a drag report.
    EXPECT_EQ(page.heard, std::vector<std::string>{"distanceEnded"});

    page.heard.clear();
    // A balance reset reports just the end of an edit, with no balance(true) before it.
    panel.resetBalance();
    EXPECT_DOUBLE_EQ(page.balance, 0.5);
    EXPECT_EQ(page.heard, std::vector<std::string>{"balance(false)"});
}

TEST(AdjustmentEditing, SlidersKeepWithinTheirRanges) {
    KitTestEnvironment kit;
    Page page;
    FeatureRowModel row(page.inputs(), kit.environment);
    Model panel(row);
    // Positions past the track land on its ends: 5 counts as 1 and stores 2, and -5 counts as -1
    // and stores -1.
    panel.setDistanceSliderPosition(5);
    EXPECT_DOUBLE_EQ(page.distance, 2);
    panel.setDistanceSliderPosition(-5);
    EXPECT_DOUBLE_EQ(page.distance, -1);
    panel.setPointerSpeed(9);
    EXPECT_DOUBLE_EQ(page.pointer, 3);
    // NaN compares false with both ends, so a plain clamp would let it through. The value stays at
    // 0.5, which is both what it was and the middle.
    panel.setScrollSpeed(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(page.scroll, 0.5);
    // A stored value outside the range puts the knob at the end of the track.
    page.distance = 4;
    // 4 / 2 would be position 2, so the knob is held at 1, but the text still reports the stored
    // value unclamped.
    EXPECT_DOUBLE_EQ(panel.distanceSliderPosition(), 1);
    EXPECT_EQ(panel.distanceText(), "+400");
}

TEST(AdjustmentEnablement, EachSectionHasItsOwnConditions) {
    struct Case {
        const char* name;
        bool isOn;
        bool isDisabled;
        bool isBusy;
        bool greyOut;
        bool balanceAvailable;
        bool applyDisabled;
        // keys, distance, balance, speeds, count line, apply
        std::array<bool, 6> enabled;
    };
    // Busy, disabled and the desktop grey-out block all six parts. Switching the feature off
    // blocks distance, the count line and apply, but leaves keys, balance and speeds usable. A
    // missing balance device affects balance alone, and holding back apply leaves the count itself
    // adjustable.
    const Case cases[] = {
        {"all usable", true, false, false, false, true, false, {true, true, true, true, true, true}},
        {"switched off", false, false, false, false, true, false, {true, false, true, true, false, false}},
        {"busy", true, false, true, false, true, false, {false, false, false, false, false, false}},
        {"disabled", true, true, false, false, true, false, {false, false, false, false, false, false}},
        {"desktop grey-out", true, false, false, true, true, false, {false, false, false, false, false, false}},
        {"no balance device", true, false, false, false, false, false, {true, true, false, true, true, true}},
        {"apply held back", true, false, false, false, true, true, {true, true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        KitTestEnvironment kit;
        // Set for every case, so the greyOut field alone decides whether the row is greyed.
        kit.setDesktopClass(true);
        Page page;
        page.isOn = c.isOn;
        FeatureRowInputs inputs = page.inputs();
        inputs.isDisabled = c.isDisabled;
        inputs.isBusy = c.isBusy;
        inputs.spec.isDesktopGreyOut = c.greyOut;
        inputs.audioBalanceAvailable = c.balanceAvailable;
        inputs.countAdjustmentApplyDisabled = c.applyDisabled;
        FeatureRowModel row(std::move(inputs), kit.environment);
        Model panel(row);
        const std::array<bool, 6> enabled{panel.areKeyAssignmentsEnabled(), panel.isDistanceEnabled(),
                                          panel.isBalanceEnabled(),         panel.areSpeedsEnabled(),
                                          panel.isCountEnabled(),           panel.isCountApplyEnabled()};
        EXPECT_EQ(enabled, c.enabled) << c.name;
        EXPECT_TRUE(panel.showsBalance()) << c.name;  // drawn, if disabled

        // A section that takes no input leaves the page's values alone.
        panel.setDistanceSliderPosition(0.5);
        // An accepted write changes the page visibly: position 0.5 stores 1.0 over 0, the first
        // key goes from off to on, and the count goes from 5 to 6. The checks below compare those
        // changes with the flags.
        panel.setKeyAssignment(0, true);
        panel.stepCount(+1);
        EXPECT_EQ(page.distance == 1.0, c.enabled[1]) << c.name;
        EXPECT_EQ(page.keys[0], c.enabled[0]) << c.name;
        EXPECT_EQ(page.count == 6, c.enabled[4]) << c.name;
        EXPECT_EQ(panel.applyCount(), c.enabled[5]) << c.name;
    }
}

TEST(AdjustmentCount, StepsWithinTheRangeAndFormatsItsText) {
    // The raw string needs its own delimiter because the English text contains a closing
    // parenthesis followed by a quote, which would end a plain one. In these texts %s takes the
    // count and %% gives one percent sign.
    KitTestEnvironment kit(
        R"json({"ui.shared.6b1ddf8ae3": {"en": "%s apps (100%%)", "de": "Anzahl", "fr": "%s / %s"}})json");
    Page page;
    page.count = 19;
    FeatureRowModel row(page.inputs(), kit.environment);
    Model panel(row);

    EXPECT_TRUE(panel.stepCount(+1));
    EXPECT_EQ(page.count, 20);
    EXPECT_FALSE(panel.canIncrementCount());
    EXPECT_FALSE(panel.stepCount(+1));  // the default range ends at 20
    EXPECT_EQ(page.count, 20);
    EXPECT_EQ(panel.countText(), "20 apps (100%)");
    EXPECT_EQ(panel.countAccessibleValue(), "20 apps (100%)");

    struct Case {
        const char* lang;
        const char* text;
    };
    // The German text has no %s, so the number is left out; the French one has two, and just the
    // first is filled.
    for (const Case& c : {Case{"de", "Anzahl"}, Case{"fr", "20 / %s"}}) {
        kit.language.set(c.lang);
        EXPECT_EQ(panel.countText(), c.text) << c.lang;
        EXPECT_EQ(panel.countAccessibleValue(), c.text) << c.lang;
    }

    // Changed directly in the page: the panel reads the count through its binding, and 1 is the
    // lower end of the default range.
    page.count = 1;
    EXPECT_FALSE(panel.canDecrementCount());
    EXPECT_FALSE(panel.stepCount(-1));
    page.count = 25;  // outside the range: a step down brings it back in
    // 25 - 1 = 24 is still above the range, so the result is clamped to 20.
    EXPECT_TRUE(panel.stepCount(-1));
    EXPECT_EQ(page.count, 20);
}

TEST(AdjustmentCount, ApplyButtonTurnsGreyWhileHeldBack) {
    KitTestEnvironment kit;
    Page page;
    FeatureRowInputs inputs = page.inputs();
    FeatureRowModel ready(inputs, kit.environment);
    // The first row was built before this change and keeps its blue look, so the two rows differ
    // in this flag alone.
    inputs.countAdjustmentApplyDisabled = true;
    FeatureRowModel heldBack(inputs, kit.environment);

    const auto active = Model(ready).countApplyLook();
    EXPECT_EQ(active.fill, uikit::DS::blue());
    EXPECT_EQ(active.content, uikit::DynamicColor::white());
    EXPECT_EQ(active.systemImage, "checkmark");
    const auto grey = Model(heldBack).countApplyLook();
    EXPECT_EQ(grey.fill, uikit::DS::textSec().opacity(0.1));
    EXPECT_EQ(grey.content, uikit::DS::textSec());

    FeatureRowInputs noAction = page.inputs();
    noAction.onCountAdjustmentApply = nullptr;
    FeatureRowModel withoutAction(noAction, kit.environment);
    EXPECT_FALSE(Model(withoutAction).showsCountApply());
    FeatureRowInputs noTitle = page.inputs();
    // Without a title the count section is not drawn, although its binding is set.
    noTitle.countAdjustmentTitle.reset();
    FeatureRowModel withoutTitle(noTitle, kit.environment);
    EXPECT_FALSE(Model(withoutTitle).showsCount());
}

TEST(AdjustmentTexts, LabelsComeFromTheTables) {
    KitTestEnvironment kit;
    Page page;
    FeatureRowModel row(page.inputs(), kit.environment);
    Model panel(row);
    for (const char* lang : {"en", "ko"}) {
        kit.language.set(lang);
        // The getters run again for each language. A text that still starts with the key prefix
        // would mean that no translation was found.
        for (const std::string& text :
             {panel.distanceLabel(), panel.distanceAccessibleName(), panel.distanceResetHelp(),
              panel.balanceLeftLabel(), panel.balanceRightLabel(), panel.balanceAccessibleName(),
              panel.balanceResetTitle(), panel.pointerSpeedLabel(), panel.pointerSpeedAccessibleName(),
              panel.scrollSpeedLabel(), panel.scrollSpeedAccessibleName()}) {
            EXPECT_FALSE(text.starts_with("ui.shared.")) << lang << ": " << text;
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
