/*
 * Rebuilds a list of points as a five-point curve in three passes: clamp and sort the input,
 * choose three interior points, then space those out between the fixed ends. Input that yields too
 * few points is replaced by the balanced preset's shape.
 */
#include "shared/FanCurve/CurveNormalForm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fancurve {
namespace {

constexpr std::size_t kShapePoints = 5;
constexpr std::size_t kInteriorPoints = 3;

double clampPercent(double value) {
    // NaN needs its own test: it is not below 0, and `std::min` would hand it on. Left in, it
    // would also break the ordering the sort depends on.
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, 100.0);
}

}  // namespace

std::vector<CurvePoint> CurveNormalForm::fivePoints(const std::vector<CurvePoint>& points, double minimumRise) {
    std::vector<CurvePoint> clamped;
    // The balanced preset's shape is the fallback for a curve that cannot be shaped.
    const auto& balanced = FanCurveSettings::defaultBalanced().points;
    if (points.size() < kShapePoints) {
        for (const auto& point : balanced) clamped.push_back(CurvePoint::make(point.temperature, point.fanPercent));
    } else {
        for (const auto& point : points)
            clamped.push_back(CurvePoint::make(clampPercent(point.temperature), clampPercent(point.fanPercent)));
    }
    std::stable_sort(clamped.begin(), clamped.end(),
                     [](const CurvePoint& a, const CurvePoint& b) { return a.temperature < b.temperature; });

    // The end points are fixed; only what lies strictly between them shapes the curve.
    std::vector<std::pair<double, double>> interior;
    for (const auto& point : clamped)
        if (point.temperature > 0 && point.temperature < 100)
            interior.emplace_back(point.temperature, point.fanPercent);
    if (interior.size() > kInteriorPoints) interior.resize(kInteriorPoints);
    if (interior.size() < kInteriorPoints) {
        // A partial choice is dropped, not topped up: with two usable points all three come from
        // the preset, (45, 35), (60, 55) and (78, 78).
        interior.clear();
        for (std::size_t i = 1; i + 1 < balanced.size(); ++i)
            interior.emplace_back(balanced[i].temperature, balanced[i].fanPercent);
    }

    std::vector<CurvePoint> result{CurvePoint::make(0, 0)};
    for (std::size_t i = 0; i < kInteriorPoints; ++i) {
        // Points into `result`, so it must not be used after the `push_back` below, which may move
        // the elements.
        const CurvePoint& previous = result.back();
        // Leaves room for the points still to come: with a rise of 3 the ceilings are 91, 94 and
        // 97, so temperatures 50, 50 and 99 become 50, 53 and 97. A rise above 25 cannot fit four
        // steps into 100.
        const double ceiling = 100 - minimumRise * static_cast<double>(kInteriorPoints - i);
        const double temperature = std::min(std::max(interior[i].first, previous.temperature + minimumRise), ceiling);
        const double fanPercent =
            std::min(std::max(interior[i].second, previous.fanPercent), i + 1 == kInteriorPoints ? 99.0 : 100.0);
        result.push_back(CurvePoint::make(temperature, fanPercent));
    }
    result.push_back(CurvePoint::make(100, 100));
    return result;
}

}  // namespace quillmar::fancurve
