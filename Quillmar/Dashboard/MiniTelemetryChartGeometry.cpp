/*
 * Turns readings, times and a container size into plot positions, lines and labels. The
 * constructor fixes the plot rectangle once and everything else is computed from it without
 * further state. A reading becomes a clamped fraction of its scale and then a height, an age
 * becomes a distance from the right edge, and the two meet in the shared walk over the samples
 * that builds the lines. The end dots come from that same walk, so a dot always sits on the last
 * point of its line. Samples must arrive oldest first.
 */
#include "Quillmar/Dashboard/MiniTelemetryChartGeometry.h"

#include <algorithm>
#include <cmath>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/L10n/L10n.h"

namespace quillmar::dashboard {
namespace {

// Together with the span this puts the top of the scale at 100.
constexpr double kMinimumCelsius = 20;
constexpr double kCelsiusSpan = 80;
constexpr double kLabelOffset = 24;  // label centres beside the plot's side edges
constexpr double kRpmLabelNudge = 8;
constexpr double kTimeLabelDrop = 15;
constexpr double kCaptionDrop = 36;
constexpr double kCaptionBottomInset = 16;

double clampedFraction(double value) {
    // NaN has to be caught here: it fails every comparison, so std::min would hand it on and it
    // would end up in a coordinate. It is placed at the bottom of the scale like a negative value.
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, 1.0);
}

std::string grouped(std::string digits, std::string_view separator) {
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    // Works from the right, so an insertion never shifts the positions still to be visited.
    // "1234567" gets its first separator at 4 and the next at 1, giving "1,234,567" with a comma.
    // Counting from `first` keeps a separator from following the minus sign: "-600" stays as it
    // is.
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, separator);
    return digits;
}

}  // namespace

// A container 202 high leaves a plot of 202 - 16 - 42 = 144, from y 16 to 160. Below 112 wide or
// 78 high the minimum side takes over, and the plot then reaches into the right or bottom margin
// instead of turning negative.
MiniTelemetryChartGeometry::MiniTelemetryChartGeometry(double width, double height)
    : width_(width),
      height_(height),
      plot_{.x = kLeftMargin,
            .y = kTopMargin,
            .width = std::max(width - kLeftMargin - kRightMargin, kMinimumPlotSide),
            .height = std::max(height - kTopMargin - kBottomMargin, kMinimumPlotSide)} {}

double MiniTelemetryChartGeometry::temperatureFraction(double celsius) {
    return clampedFraction((celsius - kMinimumCelsius) / kCelsiusSpan);
}

double MiniTelemetryChartGeometry::rpmFraction(double rpm, double rpmMax) {
    // The test also keeps a maximum of 0 from being divided by.
    return clampedFraction(rpmMax >= 1 ? rpm / rpmMax : rpm);
}

double MiniTelemetryChartGeometry::temperatureY(double celsius) const {
    // y grows downwards, so the fraction is taken off the bottom edge: in a plot from 16 to 160,
    // 60 °C is half the scale and lands at 160 - 72 = 88.
    return plot_.maxY() - plot_.height * temperatureFraction(celsius);
}

double MiniTelemetryChartGeometry::rpmY(double rpm) const {
    return plot_.maxY() - plot_.height * rpmFraction(rpm);
}

// Both durations are turned into floating seconds first, as dividing them as they are could cut
// the fraction to a whole number.
double MiniTelemetryChartGeometry::timeX(Duration age) const {
    const double fraction =
        std::chrono::duration<double>(age) / std::chrono::duration<double>(DashboardThermalHistory::kSpan);
    return plot_.maxX() - plot_.width * std::clamp(fraction, 0.0, 1.0);
}

std::vector<MiniTelemetryChartGeometry::Run> MiniTelemetryChartGeometry::runs(
    const std::vector<ThermalSample>& samples, Duration now, Reading reading,
    double (MiniTelemetryChartGeometry::*y)(double) const) const {
    std::vector<Run> runs;
    const ThermalSample* previous = nullptr;
    for (const auto& sample : samples) {
        const Duration age = now - sample.at;
        // Ages of exactly zero and exactly the span are kept. Without this test timeX would clamp
        // samples outside the span and pile them up on the plot's edges.
        if (age < Duration::zero() || age > DashboardThermalHistory::kSpan) continue;
        // `previous` is the last sample kept, and it is null only while no run exists, so
        // runs.back() below always has a run to append to. Samples exactly kGap apart stay joined.
        // With samples out of order the difference could be negative and a break would be missed.
        if (!previous || sample.at - previous->at > DashboardThermalHistory::kGap) runs.emplace_back();
        runs.back().push_back({timeX(age), (this->*y)(sample.*reading)});
        previous = &sample;
    }
    return runs;
}

std::optional<ChartPoint> MiniTelemetryChartGeometry::endDot(const std::vector<ThermalSample>& samples, Duration now,
                                                             Reading reading,
                                                             double (MiniTelemetryChartGeometry::*y)(double)
                                                                 const) const {
    const auto all = runs(samples, now, reading, y);
    if (all.empty()) return std::nullopt;
    // Every run is given a point as soon as it is started, so the last run is never empty.
    return all.back().back();
}

std::vector<MiniTelemetryChartGeometry::Run> MiniTelemetryChartGeometry::temperatureRuns(
    const std::vector<ThermalSample>& samples, Duration now) const {
    return runs(samples, now, &ThermalSample::cpuCelsius, &MiniTelemetryChartGeometry::temperatureY);
}

std::vector<MiniTelemetryChartGeometry::Run> MiniTelemetryChartGeometry::rpmRuns(
    const std::vector<ThermalSample>& samples, Duration now) const {
    return runs(samples, now, &ThermalSample::fanRpm, &MiniTelemetryChartGeometry::rpmY);
}

std::optional<ChartPoint> MiniTelemetryChartGeometry::temperatureEndDot(const std::vector<ThermalSample>& samples,
                                                                        Duration now) const {
    return endDot(samples, now, &ThermalSample::cpuCelsius, &MiniTelemetryChartGeometry::temperatureY);
}

std::optional<ChartPoint> MiniTelemetryChartGeometry::rpmEndDot(const std::vector<ThermalSample>& samples,
                                                                Duration now) const {
    return endDot(samples, now, &ThermalSample::fanRpm, &MiniTelemetryChartGeometry::rpmY);
}

std::vector<ChartLine> MiniTelemetryChartGeometry::gridLines() const {
    std::vector<ChartLine> lines;
    for (int step = 0; step <= 4; ++step) {
        // The multiplication comes first and is in double, so nothing is lost to whole-number
        // division. A plot from 16 to 160 gets lines at 16, 52, 88, 124 and 160, the heights of
        // the five temperature labels.
        const double y = plot_.minY() + plot_.height * step / 4;
        lines.push_back({{plot_.minX(), y}, {plot_.maxX(), y}});
    }
    for (int step = 0; step <= 4; ++step) {
        const double x = plot_.minX() + plot_.width * step / 4;
        lines.push_back({{x, plot_.minY()}, {x, plot_.maxY()}});
    }
    return lines;
}

std::vector<ChartLine> MiniTelemetryChartGeometry::axisLines() const {
    return {{{plot_.minX(), plot_.minY()}, {plot_.minX(), plot_.maxY()}},
            {{plot_.minX(), plot_.maxY()}, {plot_.maxX(), plot_.maxY()}},
            {{plot_.maxX(), plot_.minY()}, {plot_.maxX(), plot_.maxY()}}};
}

std::vector<ChartLabel> MiniTelemetryChartGeometry::temperatureLabels() const {
    std::vector<ChartLabel> labels;
    // These figures repeat the scale of kMinimumCelsius and kCelsiusSpan. If only those changed, a
    // figure outside the new scale would be clamped onto an edge.
    for (const int celsius : {100, 80, 60, 40, 20}) {
        labels.push_back({std::to_string(celsius) + "\u2103", {plot_.minX() - kLabelOffset, temperatureY(celsius)}});
    }
    return labels;
}

std::vector<ChartLabel> MiniTelemetryChartGeometry::rpmLabels(std::string_view groupSeparator) const {
    std::vector<ChartLabel> labels;
    for (const double rpm : {kRpmMax, kRpmMax * 0.5, 0.0}) {
        labels.push_back({rpmLabel(rpm, groupSeparator), {plot_.maxX() + kLabelOffset, rpmLabelY(rpm, kRpmMax)}});
    }
    return labels;
}

std::string MiniTelemetryChartGeometry::rpmLabel(double rpm, std::string_view groupSeparator) {
    // Grouping runs before the second line is added, because it counts its threes from the end of
    // the string.
    return grouped(DashboardNumericText::truncatedDecimal(rpm), groupSeparator) + "\nRPM";
}

double MiniTelemetryChartGeometry::rpmLabelY(double rpm, double rpmMax) const {
    const double y = plot_.maxY() - rpmFraction(rpm, rpmMax) * plot_.height;
    // In a plot from 16 to 160 the maximum moves from 16 to 24 and 0 rpm from 160 to 152, while
    // half the maximum stays at 88 on the middle grid line.
    if (rpm >= rpmMax) return y + kRpmLabelNudge;
    if (rpm <= 0) return y - kRpmLabelNudge;
    return y;
}

std::vector<ChartLabel> MiniTelemetryChartGeometry::timeLabels(std::string_view lang,
                                                               const l10n::Localizer& localizer) const {
    const auto seconds = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(DashboardThermalHistory::kSpan).count());
    const std::string secondsAgo = localizer.tr("dashboard.chart.seconds_ago", lang);
    const auto ago = [&](std::int64_t value) {
        const std::string number = std::to_string(value);
        // The translated pattern is looked up once and filled for both ages. Half the span is a
        // whole-number division, so an odd count of seconds is rounded down.
        return l10n::L10n::format(secondsAgo, {number});
    };
    const double y = plot_.maxY() + kTimeLabelDrop;
    return {{ago(seconds), {plot_.minX(), y}},
            {ago(seconds / 2), {plot_.midX(), y}},
            {localizer.tr("dashboard.chart.now", lang), {plot_.maxX(), y}}};
}

ChartPoint MiniTelemetryChartGeometry::captionCentre() const {
    // At a height of 202 the plot ends at 160, so the choice is between 196 and 186, and the
    // bottom inset decides with 186.
    return {plot_.midX(), std::min(plot_.maxY() + kCaptionDrop, height_ - kCaptionBottomInset)};
}

}  // namespace quillmar::dashboard
