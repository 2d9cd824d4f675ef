// Where the power charts put things: the twelve-hour charge chart, the battery temperature
// chart and the power-only study's energy chart, against tables of the cases that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/BatteryHourlyBarsModel.h"
#include "Quillmar/Power/BatteryTemperatureChartModel.h"
#include "Quillmar/Power/OnlyPowerEnergyChartModel.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono;
using power::BatteryHourlyBarsModel;
using power::BatteryTelemetryRecord;
using power::BatteryTemperatureChartModel;
using power::ChartPoint;
using power::OnlyPowerEnergyChartModel;
using power::OnlyPowerEnergySample;
using power::PowerTone;
using WallTime = platform::Clock::WallTime;

// The chart tests built on record() place their records relative to this fixed instant, so nothing
// depends on the real clock. It divides evenly by 60, so a whole minute begins exactly here, which
// matters where records are thinned by the minute.
const WallTime kNow{seconds(1'767'268'800)};

// The pack is read from the resource directory the build passes in, once, on the first call; later
// calls get the same object. As a function static it lives until the program ends, so tests may
// keep the reference. Expected strings such as "Waiting" come from that pack, so rewording it
// fails them.
const l10n::Localizer& chartTexts() {
    static const l10n::Localizer localizer(
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return localizer;
}

// A positive age lies in the past and a negative one in the future: record(seconds(-60), 72) is
// stamped a minute after kNow. The third field, the battery temperature, stays empty because the
// charge chart's positions don't depend on it.
BatteryTelemetryRecord record(seconds ago, std::int64_t percent) {
    return {kNow - ago, percent, std::nullopt, false};
}

// --- The charge chart. ---

TEST(BatteryChargeChart, MapsTimeAndPercentOntoThePlotAndClampsAtTheEdges) {
    // The plot's width stands for 43200 s, so an age of 100 s lands at 432 - 1 = 431, and 25 %
    // lies at 124 - 25 × 1.24 = 93. Ages of 50000 s and -600 s fall outside the window, 120 % and
    // -5 % outside the scale; they are expected on the nearest edge, not beyond the plot.
    struct Case {
        seconds ago;
        double percent;
        double x;
        double y;
    };
    // A plot of 432 × 124: one point per 100 s, 1.24 points per percent.
    const std::vector<Case> cases = {
        {seconds(43200), 100, 0, 0}, {seconds(21600), 50, 216, 62}, {seconds(0), 0, 432, 124},
        {seconds(50000), 120, 0, 0}, {seconds(-600), -5, 432, 124}, {seconds(100), 25, 431, 93},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ago.count());
        // The tolerance is needed because factors such as 1.24 have no exact binary form; an exact
        // comparison could fail on the last bit.
        EXPECT_NEAR(BatteryHourlyBarsModel::x(kNow - c.ago, kNow, 432), c.x, 1e-9);
        EXPECT_NEAR(BatteryHourlyBarsModel::y(c.percent, 124), c.y, 1e-9);
    }
}

// The window includes its old end: a record exactly 43200 s old is kept, one of 43201 s is
// dropped. A future record is kept too. The result is ordered by time, so the percents read 60,
// 70, 72. The 75 passed as the present charge must not show up while the window has records of its
// own.
TEST(BatteryChargeChart, DrawsTheWindowsRecordsInTimeOrderOrOnePlaceholder) {
    // Unsorted, one too old, one from the future.
    const std::vector<BatteryTelemetryRecord> records = {record(seconds(600), 70), record(seconds(43201), 90),
                                                         record(seconds(-60), 72), record(seconds(43200), 60)};
    const auto drawn = BatteryHourlyBarsModel::chartRecords(records, kNow, 75, false);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].percent, 60);
    EXPECT_EQ(drawn[1].percent, 70);
    EXPECT_EQ(drawn[2].percent, 72);
    // Stamped 60 s after kNow, the last record would land at about 100.14 on a plot 100 wide if x
    // were not clamped.
    EXPECT_EQ(BatteryHourlyBarsModel::points(drawn, kNow, 100, 100).back().x, 100) << "the future sits on the edge";
    // The history as it comes, oldest first, draws the same, the record too old left out.
    auto ordered = records;
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    EXPECT_EQ(BatteryHourlyBarsModel::chartRecords(ordered, kNow, 75, false), drawn);

    // The history is not empty here, but its one record is older than the window. The placeholder
    // therefore has to depend on what is left after filtering, not on the input's size. Its time
    // is kNow, and its percent and flag are the two arguments passed in.
    const std::vector<BatteryTelemetryRecord> outside{record(seconds(50000), 60)};
    const auto placeholder = BatteryHourlyBarsModel::chartRecords(outside, kNow, 76, true);
    ASSERT_EQ(placeholder.size(), 1u);
    EXPECT_EQ(placeholder[0], (BatteryTelemetryRecord{kNow, 76, std::nullopt, true}));
    const auto dot = BatteryHourlyBarsModel::points(placeholder, kNow, 300, 124).back();
    EXPECT_EQ(dot.x, 300);
    EXPECT_NEAR(dot.y, 124 - 124 * 0.76, 1e-9);
    // The legend goes by the number of drawn records. A single one, which may be just the
    // placeholder, reads as still collecting; two are enough for the storage text.
    EXPECT_EQ(BatteryHourlyBarsModel::legendStatusKey(placeholder.size()), "power.battery_chart.collecting");
    EXPECT_EQ(BatteryHourlyBarsModel::legendStatusKey(2), "power.battery_chart.storage");
    // With the charge unknown there is nothing to put in its place.
    EXPECT_TRUE(BatteryHourlyBarsModel::chartRecords({}, kNow, std::nullopt, false).empty());
}

// A history of close samples is drawn with one record a minute, the later of each minute, so
// a long one costs the chart its width, not its length.
TEST(BatteryChargeChart, DrawsAtMostOneRecordAMinute) {
    std::vector<BatteryTelemetryRecord> records;
    // Ages run from 599 down to 2 in steps of three, which makes 200 records, oldest first. The
    // newest is thus 2 s before kNow, not at kNow.
    for (int ago = 599; ago >= 0; ago -= 3) records.push_back(record(seconds(ago), 40 + ago % 50));
    const auto drawn = BatteryHourlyBarsModel::chartRecords(records, kNow, 75, false);
    // The records span 597 s. Cut at whole minutes before kNow they fill ten buckets; cut at
    // another offset they can touch eleven. Both are accepted, so the test doesn't fix where a
    // bucket begins.
    ASSERT_LE(drawn.size(), 11u);
    ASSERT_GE(drawn.size(), 10u);
    EXPECT_EQ(drawn.back(), records.back()) << "the newest record is drawn";
    for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_LT(drawn[i - 1].timestamp, drawn[i].timestamp);
    // Thinning must leave neighbours less than the line's five-minute limit apart, or a continuous
    // history would be drawn with breaks in it.
    EXPECT_EQ(BatteryHourlyBarsModel::lineStretches(drawn, kNow, 432, 124).size(), 1u) << "no gap made";
}

TEST(BatteryChargeChart, BreaksTheLineAfterMoreThanFiveMinutes) {
    // The ages give gaps of 300, 301 and 300 s. The middle one alone exceeds the limit, so the
    // records pair up as 70 with 71 and 72 with 73.
    const std::vector<BatteryTelemetryRecord> records = {record(seconds(1000), 70), record(seconds(700), 71),
                                                         record(seconds(399), 72), record(seconds(99), 73)};
    const auto stretches = BatteryHourlyBarsModel::lineStretches(records, kNow, 432, 124);
    ASSERT_EQ(stretches.size(), 2u) << "300 s apart are joined, 301 s apart are not";
    EXPECT_EQ(stretches[0].size(), 2u);
    EXPECT_EQ(stretches[1].size(), 2u);
    // A lone record still yields one stretch holding one point, rather than no stretch, so
    // indexing with [0] is valid here.
    EXPECT_EQ(BatteryHourlyBarsModel::lineStretches({record(seconds(0), 70)}, kNow, 432, 124)[0].size(), 1u);
}

TEST(BatteryChargeChart, ColoursTheHeadlineAndTheLimitLabel) {
    // The kit's one scale for a charge, the dashboard's too: 93 % is orange on both pages.
    const std::vector<std::pair<std::int64_t, PowerTone>> headline = {
        {15, PowerTone::red},    {16, PowerTone::orange}, {25, PowerTone::orange}, {26, PowerTone::green},
        {69, PowerTone::green},  {89, PowerTone::green},  {90, PowerTone::orange}, {93, PowerTone::orange},
        {97, PowerTone::orange}, {98, PowerTone::red}};
    for (const auto& [percent, tone] : headline) EXPECT_EQ(BatteryHourlyBarsModel::valueTone(percent), tone) << percent;
    EXPECT_EQ(BatteryHourlyBarsModel::valueTone(std::nullopt), PowerTone::grey);
    // A charge that is not current is grey at every level: no colour vouches for it now.
    for (const auto& [percent, tone] : headline)
        EXPECT_EQ(BatteryHourlyBarsModel::valueTone(percent, true), PowerTone::grey) << percent;
    // A known age selects the plain stale text; without one, the subtitle says that there never
    // was a reading.
    EXPECT_EQ(BatteryHourlyBarsModel::staleSubtitleKey(7), "power.battery_chart.stale");
    EXPECT_EQ(BatteryHourlyBarsModel::staleSubtitleKey(std::nullopt), "power.battery_chart.stale.never");
    EXPECT_EQ(BatteryHourlyBarsModel::valueText(std::nullopt), "\u2014");
    EXPECT_EQ(BatteryHourlyBarsModel::valueText(76), "76%");
    // The label equal to the limit turns green. A limit of 85 matches no label, so none is picked
    // out, not even the nearest.
    EXPECT_EQ(BatteryHourlyBarsModel::percentLabelTone(80, 80), PowerTone::green);
    for (int label : BatteryHourlyBarsModel::percentLabels)
        EXPECT_EQ(BatteryHourlyBarsModel::percentLabelTone(label, 85), PowerTone::textTer);
    EXPECT_EQ(BatteryHourlyBarsModel::y(120, 124), 0) << "a limit above 100 lies on the top edge";
    EXPECT_EQ(BatteryHourlyBarsModel::y(-10, 124), 124);
    // Horizontal lines split the height into fifths, 20 % apart. Vertical lines split the width
    // into thirds, which on the twelve-hour axis are four hours each.
    EXPECT_EQ(BatteryHourlyBarsModel::gridYs(100), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(BatteryHourlyBarsModel::gridXs(90), (std::vector<double>{0, 30, 60, 90}));
}

// --- The temperature chart. ---

TEST(BatteryTemperatureChart, MapsTwentyToFiftyDegreesOntoThePlot) {
    // The scale covers 30 degrees, so 35 is half way, at 62, and 44.6 lies at 124 - 101.68 =
    // 22.32. Readings of 10 and 55 are held at the bottom and top edges.
    const std::vector<std::pair<double, double>> cases = {{20, 124}, {35, 62}, {50, 0},
                                                          {10, 124}, {55, 0},  {44.6, 124 - 124 * 24.6 / 30}};
    for (const auto& [celsius, y] : cases)
        EXPECT_NEAR(BatteryTemperatureChartModel::y(celsius, 124), y, 1e-9) << celsius;
    // NaN compares false with both bounds and would slip through a plain clamp into the drawing
    // coordinates, so it is put on the bottom edge instead.
    EXPECT_EQ(BatteryTemperatureChartModel::y(NAN, 124), 124);
}

// Positions come from a sample's index, not its time; the helper sets nothing but the value. Three
// samples on 300 points sit at 0, 150 and 300. Dividing by the count less one would fail for a
// single sample, which is why that case has its own expected position.
TEST(BatteryTemperatureChart, SpreadsTheSamplesEvenlyAcrossTheWidth) {
    auto samples = [](std::vector<double> values) {
        std::vector<power::BatteryTemperatureSample> out;
        for (double value : values) out.push_back({.value = value});
        return out;
    };
    // One sample is a point at "now" and nothing else: no line, no wedge of area down to it.
    EXPECT_EQ(BatteryTemperatureChartModel::points(samples({35}), 300, 120), (std::vector<ChartPoint>{{300, 60}}));
    EXPECT_FALSE(BatteryTemperatureChartModel::drawsLine(1));
    EXPECT_TRUE(BatteryTemperatureChartModel::drawsLine(2));
    EXPECT_EQ(BatteryTemperatureChartModel::points(samples({20, 35, 50}), 300, 120),
              (std::vector<ChartPoint>{{0, 120}, {150, 60}, {300, 0}}));
    EXPECT_TRUE(BatteryTemperatureChartModel::points({}, 300, 120).empty());
}

TEST(BatteryTemperatureChart, TheScaleLabelsKeepEvenStepsFromTopToBottom) {
    const double lineHeight = 12;
    // With a line height of 12, the tops run from 0 to 112 in six steps of about 18.67, so there
    // are seven labels. The size check comes first because the last loop indexes tops and
    // temperatureLabels in parallel.
    const auto tops = BatteryTemperatureChartModel::labelTops(124, lineHeight);
    ASSERT_EQ(tops.size(), BatteryTemperatureChartModel::temperatureLabels.size());
    const double inset = BatteryTemperatureChartModel::plotInset(lineHeight);
    EXPECT_NEAR(tops.front(), 0, 1e-9) << "the top label fits without being pushed";
    EXPECT_NEAR(tops.back() + lineHeight, 124, 1e-9) << "so does the bottom one";
    for (std::size_t index = 1; index < tops.size(); ++index)
        EXPECT_NEAR(tops[index] - tops[index - 1], (124 - lineHeight) / 6, 1e-9);
    // Each label is centred on its value's line in the inset plot.
    for (std::size_t index = 0; index < tops.size(); ++index) {
        const int label = BatteryTemperatureChartModel::temperatureLabels[index];
        EXPECT_NEAR(tops[index] + lineHeight / 2, inset + BatteryTemperatureChartModel::y(label, 124 - 2 * inset),
                    1e-9);
    }
}

TEST(BatteryTemperatureChart, TonesTheReadingAgainstTheTarget) {
    // With a target of 45, red starts at the target itself and orange three degrees below it, at
    // 42. Anything cooler is cyan, and a missing reading is grey rather than cool.
    const std::vector<std::pair<std::optional<double>, PowerTone>> cases = {
        {45, PowerTone::red},    {46, PowerTone::red},    {44.9, PowerTone::orange},
        {42, PowerTone::orange}, {41.9, PowerTone::cyan}, {std::nullopt, PowerTone::grey}};
    for (const auto& [current, tone] : cases) EXPECT_EQ(BatteryTemperatureChartModel::tone(current, 45), tone);
}

TEST(BatteryTemperatureChart, RoundsTheHeadlineAndTheLabelButTruncatesTheBadge) {
    const auto& texts = chartTexts();
    EXPECT_EQ(BatteryTemperatureChartModel::valueText(36.5, texts, "en"), "37\u00B0C");
    EXPECT_EQ(BatteryTemperatureChartModel::valueText(36.4, texts, "en"), "36\u00B0C");
    EXPECT_EQ(BatteryTemperatureChartModel::valueText(std::nullopt, texts, "en"), "Waiting");
    // A target of 44.6 is rounded to pick the label, so 45 is marked, while the badge cuts it to
    // 44. The two can therefore differ by a degree on the same chart.
    EXPECT_TRUE(BatteryTemperatureChartModel::isTargetLabel(45, 44.6));
    EXPECT_FALSE(BatteryTemperatureChartModel::isTargetLabel(40, 44.6));
    EXPECT_EQ(BatteryTemperatureChartModel::badgeText(44.6, texts, "en"), "Limit 44\u00B0");
    EXPECT_EQ(BatteryTemperatureChartModel::badgeText(45, texts, "ko"), "제한 45\u00B0");
    // A target that is no number marks no label and fails nothing.
    EXPECT_FALSE(BatteryTemperatureChartModel::isTargetLabel(35, NAN));
    // Converting an infinite double to an integer is undefined in C++, so a target that is not
    // finite has to be caught before truncation; the badge shows a dash in its place.
    EXPECT_EQ(BatteryTemperatureChartModel::badgeText(INFINITY, texts, "en"), "Limit \u2014\u00B0");
    EXPECT_EQ(BatteryTemperatureChartModel::minutesAgoText(texts, "en"), "60 min ago");
    EXPECT_EQ(BatteryTemperatureChartModel::gridYs(90), (std::vector<double>{0, 30, 60, 90}));
    EXPECT_EQ(BatteryTemperatureChartModel::gridXs(40), (std::vector<double>{0, 10, 20, 30, 40}));
}

// --- The power-only study's energy chart. ---

OnlyPowerEnergySample sample(double epoch, std::optional<double> watts) {
    OnlyPowerEnergySample s;
    s.timestamp = "t";
    s.epochSeconds = epoch;
    s.phase = "only_power";
    s.systemPowerWatts = watts;
    return s;
}

std::vector<OnlyPowerEnergySample> withPowers(const std::vector<double>& watts) {
    std::vector<OnlyPowerEnergySample> samples;
    for (std::size_t index = 0; index < watts.size(); ++index)
        samples.push_back(sample(1000 + 60.0 * index, watts[index]));
    return samples;
}

TEST(EnergyChart, ScalesToTheLargestPowerRoundedUpToTwentyWatts) {
    // The maximum gets headroom before it is rounded up: 36 gives 60, not 40, and 90 gives 120,
    // not 100. As a factor that is more than 1.11, while 89 staying at 100 and 17.8 at 20 keep it
    // under 1.124. No samples give 40; samples without positive power give the smallest scale, 20.
    const std::vector<std::pair<std::vector<double>, double>> cases = {{{}, 40},     {{30}, 40},    {{36}, 60},
                                                                       {{89}, 100},  {{90}, 120},   {{100}, 120},
                                                                       {{17.8}, 20}, {{0, -3}, 20}, {{5, 17.8}, 20}};
    for (const auto& [watts, top] : cases) {
        EXPECT_EQ(OnlyPowerEnergyChartModel::chartMaximumPower(withPowers(watts)), top) << watts.size();
    }
    // The labels are the top, the half and zero. Zero is written without a decimal although it is
    // below a hundred.
    EXPECT_EQ(OnlyPowerEnergyChartModel::yAxisLabels(40), (std::vector<std::string>{"40.0W", "20.0W", "0W"}));
    EXPECT_EQ(OnlyPowerEnergyChartModel::yAxisLabels(120), (std::vector<std::string>{"120W", "60.0W", "0W"}));
}

TEST(EnergyChart, WritesWattsWithOneDecimalBelowAHundred) {
    EXPECT_EQ(OnlyPowerEnergyChartModel::wattsText(45.27), "45.3W");
    EXPECT_EQ(OnlyPowerEnergyChartModel::wattsText(120.4), "120W");
    // The format is chosen from the value before rounding: 99.96 is below 100, so it keeps its
    // decimal and becomes 100.0W, where 120.4 becomes 120W.
    EXPECT_EQ(OnlyPowerEnergyChartModel::wattsText(99.96), "100.0W");
    EXPECT_EQ(OnlyPowerEnergyChartModel::wattsText(std::nullopt), "\u2014");
}

TEST(EnergyChart, PlacesSamplesFromMidnightToNowAndClampsPowerToTheScale) {
    const OnlyPowerEnergyChartModel::TimeAxis axis{.dayStart = 0, .now = 1000};
    struct Case {
        double epoch;
        std::optional<double> watts;
        ChartPoint point;
    };
    // On this axis 500 s is half of 1000, so x is 100 of 200, and 20 W is half of 40, so y is 71
    // of 142. Times before midnight or after now go to the side edges, 60 W to the top, and a
    // negative or missing power to the bottom.
    const std::vector<Case> cases = {
        {0, 0, {0, 142}},
        {500, 20, {100, 71}},
        {1000, 40, {200, 0}},
        {-50, 60, {0, 0}},
        {2000, std::nullopt, {200, 142}},
        {250, -5, {50, 142}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.epoch);
        EXPECT_EQ(OnlyPowerEnergyChartModel::chartPoint(sample(c.epoch, c.watts), axis, 200, 142, 40), c.point);
    }
    // Just after midnight the span is at least a second.
    EXPECT_EQ((OnlyPowerEnergyChartModel::TimeAxis{.dayStart = 100, .now = 100}).span(), 1);
}

TEST(EnergyChart, JoinsSamplesUpToFiveMinutesApartAndSkipsThoseWithoutPower) {
    power::OnlyPowerEnergySnapshot snapshot;
    // Once the sample at 450 is dropped, the gaps are 300, 300 and 301 s. The power filter has to
    // run before the gaps are measured, which is why 300 and 600 count as neighbours.
    snapshot.samples = {sample(0, 10), sample(300, 12), sample(450, std::nullopt), sample(600, 11), sample(901, 9)};
    const auto drawn = OnlyPowerEnergyChartModel::chartSamples(snapshot);
    ASSERT_EQ(drawn.size(), 4u);
    const OnlyPowerEnergyChartModel::TimeAxis axis{.dayStart = 0, .now = 1000};
    const auto stretches = OnlyPowerEnergyChartModel::lineStretches(drawn, axis, 1000, 142, 20);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].size(), 3u) << "the sample without power is skipped and its neighbours joined";
    EXPECT_EQ(stretches[1].size(), 1u) << "301 s after the previous sample";
    // A band segment belongs to a pair of neighbours: four samples make three pairs, and the one
    // 301 s apart draws none.
    EXPECT_EQ(OnlyPowerEnergyChartModel::bandSegments(drawn, axis, 1000).size(), 2u);
}

TEST(EnergyChart, ColoursTheBandBySourceAndKeepsTinySegmentsVisible) {
    struct Case {
        std::optional<bool> charging;
        std::optional<bool> external;
        std::optional<std::int64_t> current;
        PowerTone tone;
        bool dimmed;
    };
    // Green or orange needs an adapter known to be connected, a known current and no charging;
    // otherwise the band is grey and dimmed. The limit is -50, which is still green, while -51 is
    // orange. An unknown charging state does not stop a colour, but an unknown adapter or current
    // does.
    const std::vector<Case> cases = {
        {false, true, -50, PowerTone::green, false},
        {false, true, 50, PowerTone::green, false},
        {false, true, -51, PowerTone::orange, false},
        {std::nullopt, true, -10, PowerTone::green, false},
        {true, true, 0, PowerTone::grey, true},
        {true, false, -500, PowerTone::grey, true},
        {false, std::nullopt, -10, PowerTone::grey, true},
        {false, true, std::nullopt, PowerTone::grey, true},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        auto s = sample(0, 10);
        s.isCharging = cases[index].charging;
        s.externalConnected = cases[index].external;
        s.instantAmperageMA = cases[index].current;
        const auto band = OnlyPowerEnergyChartModel::sourceColor(s);
        EXPECT_EQ(band.tone, cases[index].tone);
        EXPECT_EQ(band.dimmed, cases[index].dimmed);
    }
    const OnlyPowerEnergyChartModel::TimeAxis axis{.dayStart = 0, .now = 1000};
    const auto segments = OnlyPowerEnergyChartModel::bandSegments({sample(500, 10), sample(500, 12)}, axis, 200);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].x, 100);
    EXPECT_EQ(segments[0].width, 1) << "equal times still draw a point-wide segment";
}

TEST(EnergyChart, CoverageIsTheShareOfTheDaySoFar) {
    // An elapsed time of zero gives 0 instead of a division by zero. 9.49 of 10 is 94.9 %, rounded
    // to 95, and 12 of 10 is capped at 100.
    EXPECT_EQ(OnlyPowerEnergyChartModel::coveragePercent(0.5, 0), 0);
    EXPECT_EQ(OnlyPowerEnergyChartModel::coveragePercent(9.5, 10), 95);
    EXPECT_EQ(OnlyPowerEnergyChartModel::coveragePercent(9.49, 10), 95);
    EXPECT_EQ(OnlyPowerEnergyChartModel::coveragePercent(12, 10), 100);
    EXPECT_EQ(OnlyPowerEnergyChartModel::gridLines(8), (std::vector<double>{0, 2, 4, 6, 8}));
}

}  // namespace
}  // namespace quillmar::testing
