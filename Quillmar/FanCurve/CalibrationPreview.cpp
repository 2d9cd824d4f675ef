/*
 * Places the preview's grid lines and curves as fractions of the given size.
 */
#include "Quillmar/FanCurve/CalibrationPreview.h"

namespace quillmar::fanpage {

std::vector<FanCurveGeometry::Line> CalibrationPreview::calibrationGrid(Size chart) {
    const double w = chart.width;
    const double h = chart.height;
    std::vector<FanCurveGeometry::Line> lines;
    // At a height of 220 these lie at 44, 88, 132 and 176, with none on the edges.
    for (int i = 1; i <= 4; ++i) lines.push_back({{0, h * i / 5}, {w, h * i / 5}});
    for (int i = 1; i <= 5; ++i) lines.push_back({{w * i / 6, 0}, {w * i / 6, h}});
    return lines;
}

CalibrationPreview::Bezier CalibrationPreview::stepResponseCurve(Size chart) {
    const double w = chart.width;
    const double h = chart.height;
    // Order is start, end, then both controls. y grows downwards, so an end at 0.20 lies above the
    // start.
    return {{0.05 * w, 0.75 * h}, {0.95 * w, 0.20 * h}, {0.28 * w, 0.78 * h}, {0.55 * w, 0.32 * h}};
}

CalibrationPreview::Bezier CalibrationPreview::resultCurve(Size chart) {
    const double w = chart.width;
    const double h = chart.height;
    return {{0.05 * w, 0.85 * h}, {0.95 * w, 0.35 * h}, {0.32 * w, 0.58 * h}, {0.62 * w, 0.62 * h}};
}

}  // namespace quillmar::fanpage
