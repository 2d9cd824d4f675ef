#pragma once

#include <vector>

#include "shared/FanCurve/CurvePoint.h"

namespace quillmar::fancurve {

// The five-point shape a curve is brought into before it is stored or applied: (0, 0), three
// interior points and (100, 100). Temperatures rise by at least `minimumRise` from point to
// point and stay clear of 100 °C by the same steps; the fan never slows down as it gets
// hotter, and the last interior point stays below full speed. Values are clamped to 0…100
// (a value that is not a number becomes 0) and every point gets a fresh identity.
//
// The preset file keeps a rise of 1 °C; the fan page, and the daemon when it takes a curve
// from the socket, keep 3 °C, so that the three handles never sit on top of each other.
class CurveNormalForm {
public:
    CurveNormalForm() = delete;

    static constexpr double kPresetFileRise = 1;
    static constexpr double kEditorRise = 3;

    // Fewer than five points, or fewer than three strictly between 0 and 100 °C, give the
    // balanced preset's shape; more than three interior points keep the three coolest.
    static std::vector<CurvePoint> fivePoints(const std::vector<CurvePoint>& points, double minimumRise);
};

}  // namespace quillmar::fancurve
