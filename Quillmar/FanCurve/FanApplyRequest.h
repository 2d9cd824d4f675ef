#pragma once

#include <string>

#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/FanCurve/FanPageSelection.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// One fan configuration the page asks the daemon to run, one curve for both fans.
struct FanApplyRequest {
    // Which status texts report the outcome.
    enum class Kind {
        named,   // a mode or system preset: "fan.status.apply_success_named" with the label
        live,    // the curve being dragged: "fan.status.live_apply_success"
        custom,  // a stored custom preset: "fan.status.custom_apply_success" with its name
    };

    controlcore::FanMode mode = controlcore::FanMode::manual;
    fancurve::FanCurveSettings curve;
    std::string presetName;
    Kind kind = Kind::named;
    std::string statusLabel;  // the name put into the status text
    FanPageSelection selection;
};

}  // namespace quillmar::fanpage
