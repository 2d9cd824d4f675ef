#include "Quillmar/FanCurve/FanCurveGeometry.h"

#include <algorithm>
#include <cmath>

namespace quillmar::fanpage {
namespace {

double unitClamped(double value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

FanCurveGeometry::Rect FanCurveGeometry::plotRect(Size chart) {
    return {38, 34, std::max(chart.width - 78, 140.0), std::max(chart.height - 78, 120.0)};
}

FanCurveGeometry::Point FanCurveGeometry::pointPosition(double temperature, double fanPercent, Size chart) {
    const Rect plot = plotRect(chart);
    return {plot.left + plot.width * unitClamped(temperature / 100),
            plot.top + plot.height * unitClamped(1 - fanPercent / 100)};
}

FanCurveGeometry::Values FanCurveGeometry::valuesAt(Point location, Size chart) {
    const Rect plot = plotRect(chart);
    const double width = plot.width > 1 ? plot.width : 1;
    const double height = plot.height > 1 ? plot.height : 1;
    return {(location.x - plot.left) / width * 100, 100 - (location.y - plot.top) / height * 100};
}

}  // namespace quillmar::fanpage
