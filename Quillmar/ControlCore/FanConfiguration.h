#pragma once

#include <string>

#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/ControlCore/FanState.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::controlcore {

// One fan configuration as it travels to the daemon: who drives the fans, the curve for each
// (the same one twice when one curve drives both), the preset's name and the per-app presets
// switch. The sender's call carries it; nobody reads it back from the state objects.
struct FanConfiguration {
    FanMode mode = FanMode::automatic;
    fancurve::FanCurveSettings curve;
    fancurve::FanCurveSettings curveRight;
    bool unified = true;
    std::string profile;
    bool smartAppPreset = false;

    // What the fan state holds now.
    static FanConfiguration of(const FanState& fan);
    // Makes the fan state hold this configuration.
    void writeTo(FanState& fan) const;
};

}  // namespace quillmar::controlcore
