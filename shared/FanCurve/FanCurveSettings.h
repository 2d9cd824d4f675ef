#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/FanCurve/CurvePoint.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::fancurve {

// A named fan curve (a preset), with an optional separate curve for the right fan. The app
// and the daemon encode it with the same keys, so a curve written by one reads in the other.
struct FanCurveSettings {
    shared::Uuid id = shared::Uuid::random();
    std::string name;
    std::vector<CurvePoint> points;  // left fan, or both fans when one curve drives both
    bool isSystemPreset = false;
    std::vector<CurvePoint> rightPoints;  // empty: no separate right-fan curve
    std::vector<std::string> appBundleIds;

    // The built-in presets, created once per process; their identities are random per process,
    // so they are recognised by name, never by id.
    static const FanCurveSettings& defaultBalanced();
    static const FanCurveSettings& defaultPerformance();
    static const FanCurveSettings& defaultSilent();
    // Quiet to loud: silent, balanced, performance.
    static const std::vector<FanCurveSettings>& systemPresets();

    // The shared JSON form: all six keys, in declaration order.
    nlohmann::ordered_json toJson() const;
    // The same form with keys sorted, for documents that are written with sorted keys.
    nlohmann::json toSortedJson() const;
    // "name" and "points" are required; a missing "id" gives a fresh identity, a missing
    // "isSystemPreset" false and missing lists empty ones. Any other fault fails as a whole.
    static std::optional<FanCurveSettings> fromJson(const nlohmann::json& value, std::string* error = nullptr,
                                                    const std::string& path = "curve");

    // The daemon's reply form: snake_case keys ("fan_percent", "is_system_preset", …).
    nlohmann::json toDictionary() const;

    // The fan percent `points` ask for at `temperature`: linear between the two neighbouring
    // points, the end point's value beyond either end, 0 for an empty curve or a temperature
    // that is not a number. Points are taken in temperature order; points at the same
    // temperature keep their stored order, so the same curve always gives the same answer.
    double percentAt(double temperature) const;

    std::size_t hashValue() const;

    friend bool operator==(const FanCurveSettings&, const FanCurveSettings&) = default;
};

}  // namespace quillmar::fancurve

template <>
struct std::hash<quillmar::fancurve::FanCurveSettings> {
    std::size_t operator()(const quillmar::fancurve::FanCurveSettings& curve) const noexcept {
        return curve.hashValue();
    }
};
