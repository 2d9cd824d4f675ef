/*
 * Turns plain (temperature, fan %) pairs into curve points and presets, and reduces those to pairs
 * or names again, so tests can state and compare whole curves with ==. The order of the input is
 * kept both ways; nothing is sorted or checked here.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/FanCurve/CurvePoint.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::testing {

using CurveShape = std::vector<std::pair<double, double>>;

// A curve's points as (temperature, fan %) pairs, identities left out.
inline CurveShape shapeOf(const std::vector<fancurve::CurvePoint>& points) {
    CurveShape shape;
    for (const auto& point : points) shape.emplace_back(point.temperature, point.fanPercent);
    return shape;
}

inline std::vector<fancurve::CurvePoint> pointsOf(const CurveShape& shape) {
    std::vector<fancurve::CurvePoint> points;
    for (const auto& [temperature, fanPercent] : shape)
        points.push_back(fancurve::CurvePoint::make(temperature, fanPercent));
    return points;
}

// The default curve has five points with rising temperature and speed. Settings other than name
// and points keep their defaults.
inline fancurve::FanCurveSettings presetNamed(std::string name, const CurveShape& shape = {
                                                                    {0, 0}, {30, 20}, {50, 40}, {70, 60}, {100, 100}}) {
    fancurve::FanCurveSettings preset;
    preset.name = std::move(name);
    preset.points = pointsOf(shape);
    return preset;
}

inline std::vector<std::string> namesOf(const std::vector<fancurve::FanCurveSettings>& presets) {
    std::vector<std::string> names;
    for (const auto& preset : presets) names.push_back(preset.name);
    return names;
}

}  // namespace quillmar::testing
