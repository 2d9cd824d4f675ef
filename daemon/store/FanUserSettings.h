#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::store {

// Fan control choices. Both curves start as the balanced system preset (the same value,
// identity included), as in a fresh install.
struct FanUserSettings {
    std::string mode = "auto";  // "manual curve" or "auto" after normalisation
    bool unified = true;
    fancurve::FanCurveSettings leftCurve = fancurve::FanCurveSettings::defaultBalanced();
    fancurve::FanCurveSettings rightCurve = fancurve::FanCurveSettings::defaultBalanced();
    std::string presetName = fancurve::FanCurveSettings::defaultBalanced().name;
    bool smartAppPreset = false;

    nlohmann::json toFileJson() const;
    static std::optional<FanUserSettings> fromFileJson(const nlohmann::json& value, const std::string& path,
                                                       std::string* error);
    nlohmann::json toDictionary() const;

    friend bool operator==(const FanUserSettings&, const FanUserSettings&) = default;
};

}  // namespace quillmar::store
