/*
 * Checks how a dragged point of the fan curve is limited, how the curve's five anchors are
 * described, and how values map to chart pixels and back. The rules take a FanDraftBands, which
 * CurveHandleRules::update changes in place and CurveHandleRules::anchors turns into the points to
 * draw. Expected values are written as small pairs, so a table row reads as start, drag and
 * result. The geometry tests use plain sizes and points and need no draft.
 */
#include "Quillmar/FanCurve/CurveHandleRules.h"

#include <gtest/gtest.h>

#include <limits>

#include "Quillmar/FanCurve/FanCurveGeometry.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::testing {
namespace {

using fanpage::CurveHandle;
using fanpage::CurveHandleRules;
using fanpage::FanColorToken;
using fanpage::FanCurveGeometry;
using fanpage::FanDraftBands;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The defaulted comparison is exact, without a tolerance, so expected values must be the very
// doubles the rules produce.
struct Band {
    double temperature;
    double fanPercent;
    friend bool operator==(const Band&, const Band&) = default;
};

// Picks the pair that belongs to a handle. The return after the switch is reached only by a value
// outside the three cases and gives (0, 0).
Band bandOf(const FanDraftBands& b, CurveHandle handle) {
    switch (handle) {
        case CurveHandle::current:
            return {b.currentBandTemperature, b.currentBandFanPercent};
        case CurveHandle::work:
            return {b.workBandTemperature, b.workBandFanPercent};
        case CurveHandle::high:
            return {b.highBandTemperature, b.highBandFanPercent};
    }
    return {};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Band's namespace;
// without it a failure would print raw bytes.
void PrintTo(const Band& band, std::ostream* out) {
    *out << "(" << band.temperature << " °C, " << band.fanPercent << " %)";
}

// Sets only the three movable points; the low and max ends keep their FanDraftBands defaults.
FanDraftBands bands(Band current, Band work, Band high) {
    FanDraftBands b;
    b.currentBandTemperature = current.temperature;
    b.currentBandFanPercent = current.fanPercent;
    b.workBandTemperature = work.temperature;
    b.workBandFanPercent = work.fanPercent;
    b.highBandTemperature = high.temperature;
    b.highBandFanPercent = high.fanPercent;
    return b;
}

TEST(CurveHandleRules, KeepEachDraggedPointWithinItsNeighbours) {
    const FanDraftBands initial;  // (40, 35), (60, 65), (80, 90)
    struct Case {
        const char* name;
        FanDraftBands start;
        CurveHandle handle;
        double temperature;
        double fanPercent;
        Band expected;
    };
    // In the crossed case P2 at 58 asks for at least 61 and P4 at 60 for at most 57, so the point
    // lands on 57. The 44.5 row expects 45, which rounding halves to even would turn into 44.
    const Case cases[] = {
        {"P2 left of the plot stops at 3 °C", initial, CurveHandle::current, -40, 20, {3, 20}},
        {"P2 towards P3 stops 3 °C below it", initial, CurveHandle::current, 75, 20, {57, 20}},
        {"P2 speed stays within 0 and P3's", initial, CurveHandle::current, 30, 80, {30, 65}},
        {"P2 below zero speed", initial, CurveHandle::current, 30, -12, {30, 0}},
        {"P3 between its neighbours", initial, CurveHandle::work, 50, 50, {50, 50}},
        {"P3 speed not below P2's", initial, CurveHandle::work, 50, 10, {50, 35}},
        {"P3 speed not above P4's", initial, CurveHandle::work, 50, 99, {50, 90}},
        {"P3 bounds crossed: the upper one wins",
         bands({58, 30}, {59, 40}, {60, 50}),
         CurveHandle::work,
         59,
         40,
         {57, 40}},
        {"P4 far right and up stops at 97 °C and 100 %", initial, CurveHandle::high, 300, 300, {97, 100}},
        {"P4 not closer than 3 °C to P3", initial, CurveHandle::high, 61, 70, {63, 70}},
        {"P4 speed not below P3's", initial, CurveHandle::high, 85, 10, {85, 65}},
        {"44.5 °C rounds up", initial, CurveHandle::work, 44.5, 50, {45, 50}},
        {"44.49 °C rounds down", initial, CurveHandle::work, 44.49, 50, {44, 50}},
        {"not a number keeps the band's value", initial, CurveHandle::work, kNaN, kInfinity, {60, 65}},
    };
    for (const Case& c : cases) {
        FanDraftBands b = c.start;
        CurveHandleRules::update(b, c.handle, c.temperature, c.fanPercent);
        EXPECT_EQ(bandOf(b, c.handle), c.expected) << c.name;
        // A drag never moves a neighbour or the fixed ends.
        for (CurveHandle other : {CurveHandle::current, CurveHandle::work, CurveHandle::high})
            if (other != c.handle) {
                EXPECT_EQ(bandOf(b, other), bandOf(c.start, other)) << c.name;
            }
        // The ends are (0, 0) and (100, 100), so one sum covers both values of each.
        EXPECT_EQ(b.lowBandTemperature + b.lowBandFanPercent, 0) << c.name;
        EXPECT_EQ(b.maxBandTemperature + b.maxBandFanPercent, 200) << c.name;
    }
}

TEST(CurveHandleRules, ShowFiveAnchorsOfWhichTheMiddleThreeAreHandles) {
    const auto anchors = CurveHandleRules::anchors(FanDraftBands{});
    ASSERT_EQ(anchors.size(), 5u);
    EXPECT_EQ(anchors[0].label, "P1");
    EXPECT_FALSE(anchors[0].handle);
    EXPECT_FALSE(anchors[0].showsTexts);
    EXPECT_EQ(anchors[0].color, FanColorToken::cyan);
    EXPECT_EQ(anchors[1].handle, CurveHandle::current);
    EXPECT_EQ(anchors[1].color, FanColorToken::blue);
    EXPECT_EQ(anchors[3].handle, CurveHandle::high);
    EXPECT_EQ(anchors[3].color, FanColorToken::orange);
    EXPECT_EQ(anchors[4].label, "P5");
    EXPECT_FALSE(anchors[4].handle);
    EXPECT_TRUE(anchors[4].showsTexts);
    EXPECT_EQ(anchors[4].valueTextLift, 22);
    EXPECT_EQ(anchors[4].labelDrop, 25);
    EXPECT_EQ(anchors[4].color, FanColorToken::red);
}

// Fractions are cut off, not rounded: 45.9 gives 45. A value of -0.4 loses its minus sign too, and
// values that are not finite show as a dash.
TEST(CurveHandleRules, WriteValueAndHelpTextsWithWholeNumbers) {
    EXPECT_EQ(CurveHandleRules::valueText(45.9, 35.2), "45°/35%");
    EXPECT_EQ(CurveHandleRules::valueText(100, 100), "100°/100%");
    EXPECT_EQ(CurveHandleRules::valueText(-0.4, 1e20), "0°/100000000000000000000%");  // no integer overflow
    EXPECT_EQ(CurveHandleRules::valueText(kNaN, -kInfinity), "-°/-%");

    // The placeholders are filled in order with label, temperature and speed; the doubled percent
    // sign comes out as a single one.
    l10n::LanguagePack::Strings strings{
        {"fan.help.fixed_anchor", {{"en", "%s stays at %s° and %s%%"}}},
        {"fan.help.drag_point", {{"en", "Drag %s"}}},
    };
    const l10n::Localizer localizer{l10n::LanguagePack(strings)};
    const auto anchors = CurveHandleRules::anchors(FanDraftBands{});
    EXPECT_EQ(CurveHandleRules::helpText(anchors[4], localizer, "en"), "P5 stays at 100° and 100%");
    EXPECT_EQ(CurveHandleRules::helpText(anchors[2], localizer, "en"), "Drag P3");
}

// The margins are 38 left, 34 top, 40 right and 44 bottom. At 200 wide only 122 would remain, so
// the minimum of 140 applies; at 100 high, 22 becomes 120.
TEST(FanCurveGeometry, PlotsInsideMarginsAndKeepsAMinimumSize) {
    using Rect = FanCurveGeometry::Rect;
    EXPECT_EQ(FanCurveGeometry::plotRect({600, 258}), (Rect{38, 34, 522, 180}));
    EXPECT_EQ(FanCurveGeometry::plotRect({200, 258}), (Rect{38, 34, 140, 180}));  // 38 to 178
    EXPECT_EQ(FanCurveGeometry::plotRect({100, 100}), (Rect{38, 34, 140, 120}));
}

// In this chart x is 38 + 5.22 per °C and y is 214 - 1.8 per percent, so (50, 50) lands on (299,
// 124). A fan speed that is not a number lands on the top edge, where 100 % is drawn.
TEST(FanCurveGeometry, MapsValuesToTheChartAndDragLocationsBack) {
    using Point = FanCurveGeometry::Point;
    const FanCurveGeometry::Size chart{600, 258};
    EXPECT_EQ(FanCurveGeometry::pointPosition(0, 0, chart), (Point{38, 214}));
    EXPECT_EQ(FanCurveGeometry::pointPosition(100, 100, chart), (Point{560, 34}));
    EXPECT_EQ(FanCurveGeometry::pointPosition(50, 50, chart), (Point{299, 124}));
    EXPECT_EQ(FanCurveGeometry::pointPosition(-20, 130, chart), (Point{38, 34}));  // on the border
    EXPECT_EQ(FanCurveGeometry::pointPosition(kNaN, kNaN, chart), (Point{38, 34}));

    using Values = FanCurveGeometry::Values;
    EXPECT_EQ(FanCurveGeometry::valuesAt({299, 124}, chart), (Values{50, 50}));
    EXPECT_EQ(FanCurveGeometry::valuesAt({0, 258}, chart).temperature < 0, true);  // not limited here
    // The point lies 18 pixels under the plot's bottom edge, a tenth of its height of 180, hence
    // -10 %.
    const auto below = FanCurveGeometry::valuesAt({38, 214 + 18}, chart);
    EXPECT_EQ(below.temperature, 0);
    EXPECT_NEAR(below.fanPercent, -10, 1e-9);
}

}  // namespace
}  // namespace quillmar::testing
