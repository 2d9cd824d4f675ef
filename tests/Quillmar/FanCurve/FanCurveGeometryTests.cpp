// The curve chart's geometry and the rules of the card, the sheets and the calibration
// records, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Quillmar/FanCurve/CalibrationEngine.h"
#include "Quillmar/FanCurve/CalibrationPreview.h"
#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/FanCurve/FanCurveGeometry.h"
#include "Quillmar/FanCurve/FanCurveOverviewModel.h"
#include "Quillmar/FanCurve/SmartAppPresetSheetModel.h"
#include "tests/Quillmar/FanCurve/FanCurveTestSupport.h"
#include "tests/Quillmar/FanCurve/FanPageModelFixture.h"

namespace quillmar::testing {
namespace {

using fanpage::CurveHandle;
using fanpage::FanCurveGeometry;
using fanpage::FanCurveOverviewModel;
using Point = FanCurveGeometry::Point;
using Size = FanCurveGeometry::Size;

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
// The plot in this chart spans x 38 to 560 and y 34 to 214, so it is 522 by 180. The pixel numbers
// in the tests below follow from that.
constexpr Size kChart{600, 258};

TEST(FanCurveGeometry, PlotRectKeepsItsMarginsAndMinimumSize) {
    struct Case {
        Size chart;
        FanCurveGeometry::Rect plot;
    };
    // A width of 218 is the point where the minimum takes over: 38 on the left, 140 of plot and 40
    // on the right. Any narrower chart keeps the 140.
    const std::vector<Case> cases = {
        {{600, 258}, {38, 34, 522, 180}},
        {{218, 258}, {38, 34, 140, 180}},
        {{200, 258}, {38, 34, 140, 180}},  // narrower: the right margin shrinks
        {{100, 100}, {38, 34, 140, 120}},  // past the edge, where the clip cuts it
    };
    for (const auto& c : cases) EXPECT_EQ(FanCurveGeometry::plotRect(c.chart), c.plot) << c.chart.width;
}

TEST(FanCurveGeometry, PointsMapBothWaysAndOutOfRangeValuesSitOnTheBorder) {
    struct Case {
        double temperature;
        double fanPercent;
        Point position;
    };
    // Values are limited to 0…100 before they are placed, so (-20, 150) lands on the top left
    // corner and (140, -5) on the bottom right one. For a fan speed that is not a number the
    // distance from the top is 0, which puts it at the 100 % edge, not at the 0 % one.
    const std::vector<Case> cases = {
        {0, 0, {38, 214}},    {100, 100, {560, 34}}, {50, 50, {299, 124}},
        {-20, 150, {38, 34}}, {140, -5, {560, 214}}, {kNotANumber, kNotANumber, {38, 34}},  // not a number reads as 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FanCurveGeometry::pointPosition(c.temperature, c.fanPercent, kChart), c.position)
            << c.temperature << " " << c.fanPercent;
    }
    // A drag location reads back unlimited, outside the plot beyond 0…100.
    EXPECT_EQ(FanCurveGeometry::valuesAt({299, 124}, kChart), (FanCurveGeometry::Values{50, 50}));
    // EXPECT_EQ compares doubles exactly, so the expected values are spelled out as calculations
    // instead of rounded decimals. They come to about -7.28 °C and -20 %: y 250 is 216 below the
    // plot's top, 1.2 times its height.
    EXPECT_EQ(FanCurveGeometry::valuesAt({0, 250}, kChart).temperature, -38.0 / 522 * 100);
    EXPECT_EQ(FanCurveGeometry::valuesAt({0, 250}, kChart).fanPercent, 100 - (250.0 - 34) / 180 * 100);
}

// The order of the lines matters here: five horizontal ones from the top down, then six vertical
// ones from left to right.
TEST(FanCurveGeometry, GridDangerZoneAndAxisLabels) {
    const auto grid = FanCurveGeometry::grid(kChart);
    ASSERT_EQ(grid.size(), 11u);
    EXPECT_EQ(grid[0], (FanCurveGeometry::Line{{38, 34}, {560, 34}}));     // 100 %
    EXPECT_EQ(grid[4], (FanCurveGeometry::Line{{38, 214}, {560, 214}}));   // 0 %
    EXPECT_EQ(grid[5], (FanCurveGeometry::Line{{38, 34}, {38, 214}}));     // 0 °C
    EXPECT_EQ(grid[10], (FanCurveGeometry::Line{{560, 34}, {560, 214}}));  // 100 °C
    // The zone starts at 80 °C, x 455.6, and ends at the plot's right edge. The sums are not exact
    // in binary, so these two checks allow for rounding.
    const auto zone = FanCurveGeometry::dangerZone(kChart);
    EXPECT_DOUBLE_EQ(zone.left, 38 + 0.8 * 522);
    EXPECT_DOUBLE_EQ(zone.left + zone.width, 560);
    EXPECT_EQ(zone.height, 180);

    // The percent labels run upwards, against the order of the grid lines: labels[0] belongs to
    // grid[4] and labels[4] to grid[0].
    const auto labels = FanCurveGeometry::axisLabels(kChart);
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[0], (FanCurveGeometry::Label{"0%", {20, 214}}));
    EXPECT_EQ(labels[4], (FanCurveGeometry::Label{"100%", {20, 34}}));
    EXPECT_EQ(labels[5], (FanCurveGeometry::Label{"0°", {38, 229}}));
    EXPECT_EQ(labels[10], (FanCurveGeometry::Label{"100°", {560, 229}}));
    // The notice is centred in the whole chart, not in the plot: (600 - 260) / 2 is 170 and (258 -
    // 60) / 2 is 99. In a narrow chart it gives up width.
    EXPECT_EQ(FanCurveGeometry::noticeRect(kChart, 60), (FanCurveGeometry::Rect{170, 99, 260, 60}));
    EXPECT_EQ(FanCurveGeometry::noticeRect({200, 258}, 60).width, 140);
}

// Anchors are a snapshot of the bands, so they have to be built again after each change to the
// bands, or handleAt would still test the old positions.
TEST(FanCurveGeometry, HitTestingTakesThePointDrawnOnTop) {
    fanpage::FanDraftBands bands;  // P2 (40, 35), P3 (60, 65), P4 (80, 90)
    auto anchors = fanpage::CurveHandleRules::anchors(bands);
    auto at = [&](double t, double f) {
        const auto p = FanCurveGeometry::pointPosition(t, f, kChart);
        return FanCurveGeometry::handleAt(p, anchors, kChart);
    };
    EXPECT_EQ(at(40, 35), CurveHandle::current);
    EXPECT_EQ(at(60, 65), CurveHandle::work);
    EXPECT_EQ(at(80, 90), CurveHandle::high);
    EXPECT_EQ(at(20, 90), std::nullopt);
    EXPECT_EQ(at(0, 0), std::nullopt);  // P1 is fixed
    const Point p3 = FanCurveGeometry::pointPosition(60, 65, kChart);
    // A hit 16 pixels from the centre and a miss at 18 put the edge of the halo between the two.
    EXPECT_EQ(FanCurveGeometry::handleAt({p3.x + 16, p3.y}, anchors, kChart), CurveHandle::work);  // within the halo
    EXPECT_EQ(FanCurveGeometry::handleAt({p3.x + 18, p3.y}, anchors, kChart), std::nullopt);

    // P3 and P4 on top of each other: P4, drawn later, takes the drag.
    bands.highBandTemperature = 60;
    bands.highBandFanPercent = 65;
    anchors = fanpage::CurveHandleRules::anchors(bands);
    EXPECT_EQ(FanCurveGeometry::handleAt(p3, anchors, kChart), CurveHandle::high);
    // P5, fixed and drawn last, covers a handle beneath it.
    bands.highBandTemperature = 99;
    // P4 is then only about 5.5 pixels from P5, well within its own halo, and still cannot be
    // grabbed there.
    bands.highBandFanPercent = 99;
    anchors = fanpage::CurveHandleRules::anchors(bands);
    EXPECT_EQ(FanCurveGeometry::handleAt(FanCurveGeometry::pointPosition(100, 100, kChart), anchors, kChart),
              std::nullopt);
}

TEST(FanCurveOverviewModel, InterpolatesTheDraftCurve) {
    const auto draft = FanCurveOverviewModel::draftPoints(fanpage::FanDraftBands{});  // 40/35 60/65 80/90
    struct Case {
        double temperature;
        double percent;
    };
    // Between two points the speed is linear: 20 °C is halfway from (0, 0) to (40, 35) and gives
    // 17.5. Outside the curve the nearest end answers, and a temperature that is not a number
    // gives 0.
    const std::vector<Case> cases = {
        {-10, 0}, {0, 0}, {20, 17.5}, {40, 35}, {50, 50}, {60, 65}, {90, 95}, {100, 100}, {140, 100}, {kNotANumber, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FanCurveOverviewModel::interpolatedCurvePercent(draft, c.temperature), c.percent)
            << c.temperature;

    // Two points at one temperature: the one sorted first answers; pairs under 1 °C count as 1.
    fanpage::FanDraftBands same;
    same.currentBandTemperature = 50;
    same.currentBandFanPercent = 20;
    same.workBandTemperature = 50;
    same.workBandFanPercent = 60;
    const auto stacked = FanCurveOverviewModel::draftPoints(same);
    // Both points at 50 °C stay in the list. The segment that ends at (50, 20) is met first, so 50
    // °C reads 20 and not 60.
    EXPECT_EQ(shapeOf(stacked), (CurveShape{{0, 0}, {50, 20}, {50, 60}, {80, 90}, {100, 100}}));
    EXPECT_DOUBLE_EQ(FanCurveOverviewModel::interpolatedCurvePercent(stacked, 50), 20);
}

// The label goes 48 pixels below its anchor, or 48 above when the bottom edge or another point is
// in the way: 120 becomes 168 or 72. A point about 3 pixels from the anchor counts as the anchor's
// own vertex. Sideways the label keeps 70 pixels from each edge; at a width of 120 the bounds are
// 70 and 50, and 50 is used.
TEST(FanCurveOverviewModel, PlacesTheMarkerLabelClearOfThePoints) {
    struct Case {
        const char* name;
        Point anchor;
        Size chart;
        std::vector<Point> obstacles;
        Point expected;
    };
    const std::vector<Case> cases = {
        {"room below: below", {300, 120}, kChart, {}, {300, 168}},
        {"near the bottom: above", {300, 200}, kChart, {}, {300, 152}},
        {"a point below: above", {300, 120}, kChart, {{300, 168}}, {300, 72}},
        {"own vertex ignored", {300, 120}, kChart, {{303, 121}}, {300, 168}},
        {"kept inside the edges", {40, 30}, kChart, {}, {70, 78}},
        {"narrow chart: the upper bound wins", {60, 120}, {120, 258}, {}, {50, 168}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FanCurveOverviewModel::labelPosition(c.anchor, c.chart, c.obstacles), c.expected) << c.name;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FanCurveOverviewTexts : public FanPageModelFixture {};

TEST_F(FanCurveOverviewTexts, MarkerAndHeaderFollowTheModeAndKeepDrawingWithoutANumber) {
    EXPECT_FALSE(model->overview().marker(kChart).has_value()) << "macOS default: no marker";
    EXPECT_EQ(model->overview().presetBarOpacity(), 0.55);
    // The marker is asked for only once the sender has accepted the preset and settle() has
    // returned; before the preset there is none to find.
    model->applyPreset(fanpage::FanFeatureCatalogue::kBalanced);
    sender.accept();
    settle();

    cpuTemperature.set(60);
    auto marker = model->overview().marker(kChart);
    ASSERT_TRUE(marker.has_value());
    ASSERT_EQ(marker->lines.size(), 2u);
    // The preset's curve gives 55 % at 60 °C, and the guide line runs the full height of the plot
    // whatever the speed.
    EXPECT_EQ(marker->point, FanCurveGeometry::pointPosition(60, 55, kChart));
    EXPECT_EQ(marker->guide.from.y, 34);
    EXPECT_EQ(marker->guide.to.y, 214);
    EXPECT_EQ(model->overview().presetBarOpacity(), 1.0);

    cpuTemperature.set(kNotANumber);
    marker = model->overview().marker(kChart);
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->point.x, 38) << "not a number sits at 0 °C";
    // Beyond the scale the marker stays in the top right corner of the plot, at 100 °C and 100 %.
    cpuTemperature.set(130);
    EXPECT_EQ(model->overview().marker(kChart)->point, FanCurveGeometry::pointPosition(100, 100, kChart));
}

// The chart redraws on what it hears: a sensor pass that repeats the temperature is not news.
TEST_F(FanCurveOverviewTexts, TheTemperatureIsHeardOnlyWhenItChanges) {
    // Six readings hold three changes: to 60, to 61 and to 130. The last one counts although the
    // chart draws it at 100 °C.
    int heard = 0;
    const auto watch = model->observeTemperature([&] { ++heard; });
    for (double value : {60.0, 60.0, 60.0, 61.0, 61.0, 130.0}) cpuTemperature.set(value);
    EXPECT_EQ(heard, 3);
}

// Four horizontal lines at fifths of the height come first, then five vertical ones at sixths of
// the width, with none on the border. Two widths at one height show that x follows the width: the
// blue curve starts at 30 in the wide chart and at 15 in the narrow one.
TEST(CalibrationPreview, GridAndCurvesScaleWithTheChart) {
    for (const Size chart : {Size{600, 220}, Size{300, 220}}) {
        const auto grid = fanpage::CalibrationPreview::calibrationGrid(chart);
        ASSERT_EQ(grid.size(), 9u);
        EXPECT_EQ(grid[0], (FanCurveGeometry::Line{{0, 44}, {chart.width, 44}}));
        EXPECT_EQ(grid[3], (FanCurveGeometry::Line{{0, 176}, {chart.width, 176}}));
        EXPECT_EQ(grid[4], (FanCurveGeometry::Line{{chart.width / 6, 0}, {chart.width / 6, 220}}));
        EXPECT_DOUBLE_EQ(grid[8].from.x, chart.width * 5 / 6);
        const auto blue = fanpage::CalibrationPreview::stepResponseCurve(chart);
        EXPECT_DOUBLE_EQ(blue.start.x, 0.05 * chart.width);
        EXPECT_DOUBLE_EQ(blue.end.y, 0.20 * 220);
        EXPECT_DOUBLE_EQ(fanpage::CalibrationPreview::resultCurve(chart).control2.x, 0.62 * chart.width);
    }
}

// Each case is wrapped in CalibrationState so that the comparison covers the case as well as its
// values; Idle and Selecting carry no values here and still differ.
TEST(CalibrationEngine, StatesCompareByCaseAndValues) {
    using Engine = fanpage::CalibrationEngine;
    EXPECT_EQ(Engine::CalibrationState(Engine::Collecting{3, 60}), Engine::CalibrationState(Engine::Collecting{3, 60}));
    EXPECT_NE(Engine::CalibrationState(Engine::Collecting{3, 60}), Engine::CalibrationState(Engine::Collecting{4, 60}));
    EXPECT_NE(Engine::CalibrationState(Engine::Failed{"a"}), Engine::CalibrationState(Engine::Failed{"b"}));
    EXPECT_NE(Engine::CalibrationState(Engine::Idle{}), Engine::CalibrationState(Engine::Selecting{}));
    Engine engine;
    EXPECT_EQ(engine.state.value(), Engine::CalibrationState(Engine::Idle{}));
    EXPECT_FALSE(engine.generatedCurve.value().has_value());
}

TEST(CalibrationEngine, DataPointsDecodeOnlyWhole) {
    using Point = fanpage::CalibrationEngine::CalibrationDataPoint;
    // The extra key must not prevent decoding, while a missing or mistyped known one does.
    const nlohmann::json full = {{"timestamp", 1700000000.5}, {"cpuTemp", 71.5}, {"gpuTemp", 60.0},
                                 {"fan0RPM", 2400},           {"fan1RPM", 2350}, {"cpuUsage", 0.8},
                                 {"memoryPressure", 0.3},     {"ignored", "yes"}};
    const auto point = Point::fromJson(full);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->fan0RPM, 2400);
    EXPECT_EQ(Point::fromJson(point->toJson()), point) << "a round trip keeps every value";
    // A plain nlohmann::json object sorts its keys and would begin with cpuTemp, so this holds
    // only while toJson returns a type that keeps insertion order.
    EXPECT_EQ(point->toJson().begin().key(), "timestamp");

    struct Case {
        const char* name;
        nlohmann::json value;
    };
    // Three entries start as copies of the complete record and are then spoiled by index, one
    // fault each, so the order of this list must match the lines below it.
    std::vector<Case> broken = {{"no gpuTemp", full}, {"fractional RPM", full}, {"text", full}, {"not an object", 3}};
    broken[0].value.erase("gpuTemp");
    broken[1].value["fan0RPM"] = 1500.5;
    broken[2].value["cpuTemp"] = "hot";
    for (const auto& c : broken) EXPECT_FALSE(Point::fromJson(c.value).has_value()) << c.name;
}

TEST(SmartAppPresetSheetModel, OnlyTheFirstRuleFollowsThePickers) {
    l10n::LanguagePack::Strings strings;
    strings["fan.smart_app.add_app_missing_contract"] = {{"en", "Not yet"}};
    const l10n::Localizer localizer{l10n::LanguagePack(std::move(strings))};
    int sends = 0;
    // The sender refuses at once and never uses its second argument, so saveRule has its result
    // when it returns and the test need not wait.
    fanpage::SmartAppPresetSheetModel sheet(localizer, "en", [&](std::int64_t, auto) {
        ++sends;
        return false;  // nothing could be sent
    });
    EXPECT_EQ(sheet.selectedPreset(), "Performance");
    EXPECT_EQ(sheet.restorePreset(), "Balanced");
    EXPECT_TRUE(sheet.includePreemptive());
    EXPECT_EQ(sheet.status().color, fanpage::FanColorToken::grey);

    // A refused choice leaves the earlier one in place. "Auto" is refused only for launch; as the
    // preset to restore it is accepted below.
    sheet.setSelectedPreset("Auto");  // not a launch option
    EXPECT_EQ(sheet.selectedPreset(), "Performance");
    sheet.setSelectedPreset("Silent");
    sheet.setRestorePreset("Auto");
    const auto rules = sheet.rules();
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].onLaunch, "Silent");
    EXPECT_EQ(rules[0].onExit, "Auto");
    EXPECT_EQ(rules[1].bundleIdentifier, "com.apple.dt.Xcode");
    // The restore picker holds "Auto" by now, so this value is the rule's own.
    EXPECT_EQ(rules[2].onExit, "Silent");
    EXPECT_FALSE(rules[1].editable);

    // Adding an app only reports a status; the single send counted below comes from saveRule.
    sheet.addApp();
    EXPECT_EQ(sheet.status(), (fanpage::FanPageStatus{"Not yet", fanpage::FanColorToken::orange}));
    sheet.saveRule();
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(sheet.status().color, fanpage::FanColorToken::red) << "nothing sent is never a success";
    EXPECT_FALSE(sheet.isSaving());
    EXPECT_EQ(fanpage::SmartAppPresetSheetModel::presetIDForOption("Silent"), 8);
    EXPECT_EQ(fanpage::SmartAppPresetSheetModel::presetIDForOption("Performance"), 10);
}

}  // namespace
}  // namespace quillmar::testing
