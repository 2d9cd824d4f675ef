#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/Dashboard/MiniTelemetryChartGeometry.h"
#include "Quillmar/Dashboard/PressureStatusRailGeometry.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::ChartLabel;
using dashboard::ChartLine;
using dashboard::ChartPoint;
using dashboard::ChartRect;
using dashboard::MiniTelemetryChartGeometry;
using Rail = dashboard::PressureStatusRailGeometry;

TEST(PressureStatusRailGeometry, FillHighlightAndCapMark) {
    struct Case {
        double value;
        double fill;
        double highlight;
        bool cap;
    };
    const Case cases[] = {
        {-0.2, 5, 4, false},
        {0, 5, 4, false},
        {0.1, 5, 4, false},
        {0.5, 21, 5.88, false},
        {0.849, 35.658, 9.98424, false},
        {0.85, 35.7, 9.996, true},
        {1, 42, 10, true},
        {1.3, 42, 10, true},
        {std::numeric_limits<double>::quiet_NaN(), 5, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Rail::fillHeight(c.value), c.fill, 1e-9) << c.value;
        EXPECT_NEAR(Rail::highlightHeight(c.value), c.highlight, 1e-9) << c.value;
        EXPECT_EQ(Rail::showsCapMark(c.value), c.cap) << c.value;
    }
}

TEST(MiniTelemetryChartGeometry, PlotRectangleKeepsItsMarginsAndAMinimumSize) {
    EXPECT_EQ(MiniTelemetryChartGeometry(392, 202).plot(), (ChartRect{42, 16, 300, 144}));
    EXPECT_EQ(MiniTelemetryChartGeometry(100, 60).plot(), (ChartRect{42, 16, 20, 20}));
    EXPECT_EQ(MiniTelemetryChartGeometry(0, 0).plot(), (ChartRect{42, 16, 20, 20}));
}

TEST(MiniTelemetryChartGeometry, ScalesClampAtBothEdges) {
    const MiniTelemetryChartGeometry chart(392, 202);  // plot y 16…160
    struct Case {
        double value;
        double temperatureY;
        double rpmY;
    };
    const Case cases[] = {
        {-100, 160, 160},
        {0, 160, 160},
        {20, 160, 160 - 144 * 20.0 / 6000},
        {60, 88, 160 - 144 * 0.01},
        {100, 16, 160 - 144 * 100.0 / 6000},
        {150, 16, 160 - 144 * 0.025},
        {3000, 16, 88},
        {6000, 16, 16},
        {9000, 16, 16},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(chart.temperatureY(c.value), c.temperatureY) << c.value;
        EXPECT_DOUBLE_EQ(chart.rpmY(c.value), c.rpmY) << c.value;
    }
    EXPECT_DOUBLE_EQ(MiniTelemetryChartGeometry::rpmFraction(0.5, 0.5), 0.5) << "a maximum below 1 divides nothing";
    EXPECT_DOUBLE_EQ(MiniTelemetryChartGeometry::rpmFraction(2, 0), 1);
    EXPECT_DOUBLE_EQ(MiniTelemetryChartGeometry::temperatureFraction(std::nan("")), 0);
}

// Samples sit where they were taken: now on the right edge, 48 s before on the left (6.25
// points a second on this 300-point plot). Two samples more than 5 s apart had nothing
// measured between them, so the line breaks there; a lone sample is a point.
TEST(MiniTelemetryChartGeometry, SamplesSitWhereTheyWereTakenAndGapsHaveNoLine) {
    using std::chrono::seconds;
    const MiniTelemetryChartGeometry chart(392, 202);
    const auto now = seconds(1000);
    const auto sample = [&](int secondsAgo, double cpu, double rpm) {
        return dashboard::ThermalSample{.at = now - seconds(secondsAgo), .cpuCelsius = cpu, .fanRpm = rpm};
    };
    EXPECT_TRUE(chart.temperatureRuns({}, now).empty());
    EXPECT_FALSE(chart.temperatureEndDot({}, now).has_value());
    EXPECT_DOUBLE_EQ(chart.timeX(seconds(0)), 342);
    EXPECT_DOUBLE_EQ(chart.timeX(seconds(24)), 192);
    EXPECT_DOUBLE_EQ(chart.timeX(seconds(48)), 42);

    // One sample, taken now: a point on the right edge, no line from the floor.
    const std::vector<dashboard::ThermalSample> one = {sample(0, 60, 3000)};
    EXPECT_EQ(chart.temperatureRuns(one, now), (std::vector<std::vector<ChartPoint>>{{{342, 88}}}));
    EXPECT_EQ(chart.rpmEndDot(one, now), (ChartPoint{342, 88}));
    // Two seconds later with no new sample, the point has moved left.
    EXPECT_EQ(chart.temperatureEndDot(one, now + seconds(2)), (ChartPoint{329.5, 88}));

    // Three refreshes, an outage of 20 s, two more: two runs, nothing across the outage.
    const std::vector<dashboard::ThermalSample> broken = {sample(32, 20, 6000), sample(30, 60, 0), sample(28, 100, 0),
                                                          sample(6, 60, 3000), sample(4, 60, 3000)};
    EXPECT_EQ(chart.temperatureRuns(broken, now),
              (std::vector<std::vector<ChartPoint>>{{{142, 160}, {154.5, 88}, {167, 16}}, {{304.5, 88}, {317, 88}}}));
    EXPECT_EQ(chart.rpmRuns(broken, now).front().front(), (ChartPoint{142, 16}));
    EXPECT_EQ(chart.temperatureEndDot(broken, now), (ChartPoint{317, 88})) << "the newest sample, where it was taken";

    // Samples older than the span are off the chart; a run needs no more than the gap between.
    const std::vector<dashboard::ThermalSample> edge = {sample(50, 40, 0), sample(47, 40, 0), sample(42, 40, 0)};
    const auto runs = chart.temperatureRuns(edge, now);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].size(), 2u);
    EXPECT_DOUBLE_EQ(runs[0][0].x, 48.25);
}

TEST(MiniTelemetryChartGeometry, GridAndAxes) {
    const MiniTelemetryChartGeometry chart(392, 202);
    const auto grid = chart.gridLines();
    ASSERT_EQ(grid.size(), 10u);
    EXPECT_EQ(grid[0], (ChartLine{{42, 16}, {342, 16}}));
    EXPECT_EQ(grid[2], (ChartLine{{42, 88}, {342, 88}}));
    EXPECT_EQ(grid[4], (ChartLine{{42, 160}, {342, 160}}));
    EXPECT_EQ(grid[5], (ChartLine{{42, 16}, {42, 160}}));
    EXPECT_EQ(grid[6], (ChartLine{{117, 16}, {117, 160}}));
    EXPECT_EQ(grid[9], (ChartLine{{342, 16}, {342, 160}}));
    EXPECT_EQ(chart.axisLines(),
              (std::vector<ChartLine>{{{42, 16}, {42, 160}}, {{42, 160}, {342, 160}}, {{342, 16}, {342, 160}}}));
}

TEST(MiniTelemetryChartGeometry, AxisLabels) {
    const MiniTelemetryChartGeometry chart(392, 202);
    EXPECT_EQ(chart.temperatureLabels(),
              (std::vector<ChartLabel>{
                  {"100℃", {18, 16}}, {"80℃", {18, 52}}, {"60℃", {18, 88}}, {"40℃", {18, 124}}, {"20℃", {18, 160}}}));
    // The top rpm label is moved 8 points into the plot, the bottom one likewise.
    EXPECT_EQ(chart.rpmLabels(","),
              (std::vector<ChartLabel>{{"6,000\nRPM", {366, 24}}, {"3,000\nRPM", {366, 88}}, {"0\nRPM", {366, 152}}}));
    EXPECT_EQ(MiniTelemetryChartGeometry::rpmLabel(12345.9, "."), "12.345\nRPM");
    EXPECT_EQ(MiniTelemetryChartGeometry::rpmLabel(999, ","), "999\nRPM");
    EXPECT_DOUBLE_EQ(chart.rpmLabelY(7000, 6000), 24);
    EXPECT_DOUBLE_EQ(chart.rpmLabelY(-10, 6000), 152);
}

// The time axis is the span's, whatever the samples: one sample no longer read "0s ago" twice.
TEST(MiniTelemetryChartGeometry, TimeLabelsAndCaption) {
    const MiniTelemetryChartGeometry chart(392, 202);
    const auto& localizer = shippedLocalizer();
    const auto labels = chart.timeLabels("en", localizer);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], (ChartLabel{"48s ago", {42, 175}}));
    EXPECT_EQ(labels[1], (ChartLabel{"24s ago", {192, 175}}));
    EXPECT_EQ(labels[2], (ChartLabel{"Now", {342, 175}}));
    EXPECT_EQ(chart.timeLabels("ko", localizer)[0].text, "48초 전");
    EXPECT_EQ(chart.timeLabels("ko", localizer)[2].text, "지금");

    // Under the time labels, but never nearer than 16 points to the bottom.
    EXPECT_EQ(chart.captionCentre(), (ChartPoint{192, 186}));
    EXPECT_EQ(MiniTelemetryChartGeometry(100, 60).captionCentre(), (ChartPoint{52, 44}));
}

TEST(MiniTelemetryChartGeometry, ATextWithoutItsMarkerIsShownAsItIs) {
    const l10n::Localizer localizer(
        *l10n::LanguagePack::parse(R"({"dashboard.chart.seconds_ago": {"en": "earlier 100%% %d"}})"));
    const auto labels = MiniTelemetryChartGeometry(392, 202).timeLabels("en", localizer);
    EXPECT_EQ(labels[0].text, "earlier 100% %d");
}

}  // namespace
}  // namespace quillmar::testing
