#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quillmar/FanCurve/CurveHandleRules.h"
#include "Quillmar/UIKit/ChartPoint.h"

namespace quillmar::fanpage {

// The curve chart's coordinates: a plot rectangle inside the chart (y grows downwards) that
// spans 0…100 °C from left to right and 0…100 % from bottom to top. Every layer of the chart
// and every drag uses the one rectangle of the chart's current size.
class FanCurveGeometry {
public:
    FanCurveGeometry() = delete;

    struct Size {
        double width = 0;
        double height = 0;
    };
    using Point = uikit::ChartPoint;
    struct Rect {
        double left = 0;
        double top = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    // A temperature (°C) and a fan speed (%), as a drag location reads.
    struct Values {
        double temperature = 0;
        double fanPercent = 0;
        friend bool operator==(const Values&, const Values&) = default;
    };

    using Line = uikit::ChartLine;
    // A text centred on a point.
    struct Label {
        std::string text;
        Point center;
        friend bool operator==(const Label&, const Label&) = default;
    };

    static constexpr double kChartHeight = 258;
    // Handles take the pointer within their halo (34 wide), anchors within their ring (19).
    static constexpr double kHandleHitRadius = 17;
    static constexpr double kAnchorHitRadius = 9.5;

    // Margins 38 left, 34 top, 40 right and 44 bottom, but never narrower than 140 nor lower
    // than 120: a chart too small for that lets the plot run past its right or bottom edge.
    static Rect plotRect(Size chart);

    // Where a value sits in the chart; values outside 0…100 (or not a number, read as 0) sit
    // on the plot's border.
    static Point pointPosition(double temperature, double fanPercent, Size chart);

    // What a drag location in the chart is worth, unlimited: outside the plot it reads below
    // 0 or above 100. A plot of 1 point or less counts as 1 wide (or high).
    static Values valuesAt(Point location, Size chart);

    // Five lines across the plot at 100, 75, 50, 25 and 0 %, then six down it at 0, 20 … 100 °C.
    static std::vector<Line> grid(Size chart);
    // The band from 80 to 100 °C over the plot's whole height.
    static Rect dangerZone(Size chart);
    // "0%" … "100%" left of the plot, then "0°" … "100°" under it.
    static std::vector<Label> axisLabels(Size chart);
    // Where the macOS-default notice sits: min(0.7 × width, 260) wide, centred in the chart.
    static Rect noticeRect(Size chart, double noticeHeight);

    // The draggable point under `location`, if any. The point drawn last takes the pointer
    // where points overlap; a fixed anchor on top takes it too, and drags nothing.
    static std::optional<CurveHandle> handleAt(Point location, const std::vector<CurveAnchor>& anchors, Size chart);
};

}  // namespace quillmar::fanpage
