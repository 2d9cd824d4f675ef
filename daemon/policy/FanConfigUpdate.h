#pragma once

#include <optional>
#include <string>

#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::policy {

// A fan configuration as the app sends it.
struct FanConfigUpdate {
    // "manual curve" (or "manual", in any case) drives the curves; anything else is automatic.
    std::string mode{};
    // The left curve drives both fans.
    bool unified = true;
    fancurve::FanCurveSettings leftCurve{};
    fancurve::FanCurveSettings rightCurve{};
    // Absent: the left curve's name.
    std::optional<std::string> presetName = std::nullopt;
    // Full speed while a local model is inferencing.
    bool smartAppPreset = false;
};

}  // namespace quillmar::policy
