#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Dashboard/DashboardThermalHistory.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/ChartPoint.h"
#include "platform/core/Clock.h"

namespace quillmar::dashboard {

using uikit::ChartLine;
using uikit::ChartPoint;

struct ChartRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    friend bool operator==(const ChartRect&, const ChartRect&) = default;
};

// A text placed by its centre.
struct ChartLabel {
    std::string text;
    ChartPoint centre;

    friend bool operator==(const ChartLabel&, const ChartLabel&) = default;
};

// Where the telemetry panel's small chart puts everything, in points of a container of the
// given size: the CPU temperature on a 20…100 °C scale at the left, the fan speed on a
// 0…6000 rpm scale at the right, both clamped at the plot's edges, and time along the bottom,
// the chart's "now" at the right edge and the history's span before it at the left. A sample
// sits where it was taken; time without samples has no line.
class MiniTelemetryChartGeometry {
public:
    static constexpr double kRpmMax = 6000;
    static constexpr double kLeftMargin = 42;
    static constexpr double kTopMargin = 16;
    static constexpr double kRightMargin = 50;
    static constexpr double kBottomMargin = 42;
    static constexpr double kMinimumPlotSide = 20;
    using Duration = platform::Clock::Duration;
    // Points joined by a line, oldest first; a run of one point is a lone measurement.
    using Run = std::vector<ChartPoint>;

    MiniTelemetryChartGeometry(double width, double height);

    double width() const { return width_; }
    double height() const { return height_; }
    const ChartRect& plot() const { return plot_; }

    // 0 at 20 °C, 1 at 100 °C, clamped.
    static double temperatureFraction(double celsius);
    // The share of `rpmMax` (of the value itself for a maximum below 1), clamped to 0…1.
    static double rpmFraction(double rpm, double rpmMax = kRpmMax);
    double temperatureY(double celsius) const;
    double rpmY(double rpm) const;

    // Where a sample taken `age` before the chart's now sits: the right edge at no age, the
    // left edge a whole span before.
    double timeX(Duration age) const;
    // The lines through the samples within the span: a run breaks wherever two samples lie
    // farther apart than the history's gap, so time nobody measured is drawn as no line.
    std::vector<Run> temperatureRuns(const std::vector<ThermalSample>& samples, Duration now) const;
    std::vector<Run> rpmRuns(const std::vector<ThermalSample>& samples, Duration now) const;
    // The newest sample where it was taken; none without a sample within the span.
    std::optional<ChartPoint> temperatureEndDot(const std::vector<ThermalSample>& samples, Duration now) const;
    std::optional<ChartPoint> rpmEndDot(const std::vector<ThermalSample>& samples, Duration now) const;

    // Five horizontal lines top to bottom, then five vertical ones left to right: a 4 × 4
    // grid whose outer lines are the plot's edges.
    std::vector<ChartLine> gridLines() const;
    // The left, bottom and right edges.
    std::vector<ChartLine> axisLines() const;

    // 100, 80, 60, 40 and 20 °C, beside the left edge.
    std::vector<ChartLabel> temperatureLabels() const;
    // The maximum, half of it and 0 rpm, beside the right edge.
    std::vector<ChartLabel> rpmLabels(std::string_view groupSeparator) const;
    // The whole rpm with its thousands grouped, over a second line "RPM".
    static std::string rpmLabel(double rpm, std::string_view groupSeparator);
    // The top label is moved into the plot by 8 points, the bottom one likewise; the others
    // sit at their value.
    double rpmLabelY(double rpm, double rpmMax) const;

    // Under the plot: the span's seconds ago at the left edge, half as many in the middle,
    // "now" at the right edge.
    std::vector<ChartLabel> timeLabels(std::string_view lang, const l10n::Localizer& localizer) const;
    // The legend row's centre: under the time labels, never closer than 16 points to the
    // container's bottom.
    ChartPoint captionCentre() const;

private:
    using Reading = double ThermalSample::*;
    std::vector<Run> runs(const std::vector<ThermalSample>& samples, Duration now, Reading reading,
                          double (MiniTelemetryChartGeometry::*y)(double) const) const;
    std::optional<ChartPoint> endDot(const std::vector<ThermalSample>& samples, Duration now, Reading reading,
                                     double (MiniTelemetryChartGeometry::*y)(double) const) const;

    double width_;
    double height_;
    ChartRect plot_;
};

}  // namespace quillmar::dashboard
