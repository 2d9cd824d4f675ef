#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/Uuid/Uuid.h"

namespace quillmar::fancurve {

// One point of a fan curve: at `temperature` (°C) the fan runs at `fanPercent` of its range.
// The model keeps values as given; clamping and ordering belong to whoever shapes a curve.
struct CurvePoint {
    shared::Uuid id = shared::Uuid::random();
    double temperature = 0;
    double fanPercent = 0;

    // A point with a fresh identity.
    static CurvePoint make(double temperature, double fanPercent) {
        return {shared::Uuid::random(), temperature, fanPercent};
    }

    // {"id", "temperature", "fanPercent"}, in that order.
    nlohmann::ordered_json toJson() const;
    nlohmann::json toSortedJson() const;  // the same keys, sorted
    // All three keys are required; `error` (when given) says which one failed.
    static std::optional<CurvePoint> fromJson(const nlohmann::json& value, std::string* error = nullptr,
                                              const std::string& path = "point");

    std::size_t hashValue() const;

    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

}  // namespace quillmar::fancurve

template <>
struct std::hash<quillmar::fancurve::CurvePoint> {
    std::size_t operator()(const quillmar::fancurve::CurvePoint& point) const noexcept { return point.hashValue(); }
};
