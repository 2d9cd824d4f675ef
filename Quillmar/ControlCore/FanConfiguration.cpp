/*
 * Copies a fan configuration out of the fan state and back into it.
 */
#include "Quillmar/ControlCore/FanConfiguration.h"

namespace quillmar::controlcore {

FanConfiguration FanConfiguration::of(const FanState& fan) {
    // These values are positional and must follow the struct's declaration order; the two curves
    // share a type, so swapping them would still compile.
    return {fan.fanMode,        fan.currentCurve,         fan.currentCurveRight, fan.isUnifiedFanControl,
            fan.currentProfile, fan.smartAppPresetEnabled};
}

void FanConfiguration::writeTo(FanState& fan) const {
    fan.currentProfile.set(profile);
    fan.currentCurve.set(curve);
    fan.currentCurveRight.set(curveRight);
    fan.isUnifiedFanControl.set(unified);
    fan.smartAppPresetEnabled.set(smartAppPreset);
    // The mode goes last, so whoever reacts to it finds the new curves in place.
    fan.fanMode.set(mode);
}

}  // namespace quillmar::controlcore
