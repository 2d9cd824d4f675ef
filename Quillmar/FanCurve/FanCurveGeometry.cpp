/*
 * Converts between fan values and chart positions by one linear mapping over the rectangle from
 * plotRect. Grid, danger band, axis labels and hit test all build on that rectangle, so a changed
 * margin moves them together; the notice alone is centred on the whole chart. Nothing is stored,
 * so callers must pass the same size for drawing and for hit testing.
 */
#include "Quillmar/FanCurve/FanCurveGeometry.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quillmar::fanpage {
namespace {

double unitClamped(double value) {
    // std::clamp would hand NaN back, and it would spread into the painted coordinates.
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

FanCurveGeometry::Rect FanCurveGeometry::plotRect(Size chart) {
    return {38, 34, std::max(chart.width - 78, 140.0), std::max(chart.height - 78, 120.0)};
}

FanCurveGeometry::Point FanCurveGeometry::pointPosition(double temperature, double fanPercent, Size chart) {
    const Rect plot = plotRect(chart);
    // In a 600 × 258 chart the plot is 522 × 180, so 50 °C and 50 % land at x = 38 + 261 = 299 and
    // y = 34 + 90 = 124.
    return {plot.left + plot.width * unitClamped(temperature / 100),
            plot.top + plot.height * unitClamped(1 - fanPercent / 100)};
}

FanCurveGeometry::Values FanCurveGeometry::valuesAt(Point location, Size chart) {
    const Rect plot = plotRect(chart);
    const double width = plot.width > 1 ? plot.width : 1;
    const double height = plot.height > 1 ? plot.height : 1;
    return {(location.x - plot.left) / width * 100, 100 - (location.y - plot.top) / height * 100};
}

std::vector<FanCurveGeometry::Line> FanCurveGeometry::grid(Size chart) {
    const Rect plot = plotRect(chart);
    std::vector<Line> lines;
    for (int i = 0; i <= 4; ++i) {
        // Multiplying by the double first keeps the division from being an integer one.
        const double y = plot.top + plot.height * i / 4;
        lines.push_back({{plot.left, y}, {plot.left + plot.width, y}});
    }
    for (int i = 0; i <= 5; ++i) {
        const double x = plot.left + plot.width * i / 5;
        lines.push_back({{x, plot.top}, {x, plot.top + plot.height}});
    }
    return lines;
}

FanCurveGeometry::Rect FanCurveGeometry::dangerZone(Size chart) {
    const Rect plot = plotRect(chart);
    return {plot.left + 0.8 * plot.width, plot.top, 0.2 * plot.width, plot.height};
}

std::vector<FanCurveGeometry::Label> FanCurveGeometry::axisLabels(Size chart) {
    const Rect plot = plotRect(chart);
    const double bottom = plot.top + plot.height;
    std::vector<Label> labels;
    for (int v = 0; v <= 100; v += 25)
        labels.push_back({std::to_string(v) + "%", {plot.left - 18, bottom - plot.height * v / 100}});
    for (int v = 0; v <= 100; v += 20)
        labels.push_back({std::to_string(v) + "°", {plot.left + plot.width * v / 100, bottom + 15}});
    return labels;
}

FanCurveGeometry::Rect FanCurveGeometry::noticeRect(Size chart, double noticeHeight) {
    // A chart 600 wide gives 260, one 300 wide gives 210.
    const double width = std::min(0.7 * chart.width, 260.0);
    return {chart.width / 2 - width / 2, chart.height / 2 - noticeHeight / 2, width, noticeHeight};
}

std::optional<CurveHandle> FanCurveGeometry::handleAt(Point location, const std::vector<CurveAnchor>& anchors,
                                                      Size chart) {
    for (auto anchor = anchors.rbegin(); anchor != anchors.rend(); ++anchor) {
        const Point center = pointPosition(anchor->temperature, anchor->fanPercent, chart);
        const double radius = anchor->handle ? kHandleHitRadius : kAnchorHitRadius;
        // A fixed anchor has an empty handle, so returning it ends the search without looking at
        // points beneath.
        if (std::hypot(location.x - center.x, location.y - center.y) <= radius) return anchor->handle;
    }
    return std::nullopt;
}

}  // namespace quillmar::fanpage
