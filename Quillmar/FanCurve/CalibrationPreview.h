#pragma once

#include <vector>

#include "Quillmar/FanCurve/FanCurveGeometry.h"

namespace quillmar::fanpage {

// The calibration sheet's illustrative chart, scaled to its size: a grid of fifths and sixths
// and two rising curves, one cubic Bézier segment each. It shows no measurement.
class CalibrationPreview {
public:
    CalibrationPreview() = delete;

    using Point = FanCurveGeometry::Point;
    using Size = FanCurveGeometry::Size;

    struct Bezier {
        Point start;
        Point end;
        Point control1;
        Point control2;
        friend bool operator==(const Bezier&, const Bezier&) = default;
    };

    static constexpr double kChartHeight = 220;

    // Four lines across at the fifths of the height, then five down at the sixths of the width.
    static std::vector<FanCurveGeometry::Line> calibrationGrid(Size chart);
    static Bezier stepResponseCurve(Size chart);  // the solid blue one
    static Bezier resultCurve(Size chart);        // the dashed orange one
};

}  // namespace quillmar::fanpage
