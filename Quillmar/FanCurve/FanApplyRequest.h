#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/FanCurve/FanPageSelection.h"
#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// One fan configuration the page asks the daemon to run: one curve for both fans, or a curve
// for each when the right fan has one of its own.
struct FanApplyRequest {
    // Which status texts report the outcome.
    enum class Kind {
        named,   // a mode or system preset: "fan.status.apply_success_named" with the label
        live,    // the curve being dragged: "fan.status.live_apply_success"
        custom,  // a stored custom preset: "fan.status.custom_apply_success" with its name
        perApp,  // the per-app presets sheet's rule: "fan.smart_app.page_applied" with the label
    };

    controlcore::FanMode mode = controlcore::FanMode::manual;
    fancurve::FanCurveSettings curve{};
    std::optional<fancurve::FanCurveSettings> rightCurve{};  // none: `curve` drives both fans
    std::string presetName{};
    Kind kind = Kind::named;
    std::string statusLabel{};  // the name put into the status text
    FanPageSelection selection{};
    // The per-app presets switch to send; none keeps the manager's.
    std::optional<bool> smartAppPreset{};
    // Told how the daemon took this request, also when a newer one followed it.
    std::function<void(const controlcore::FanConfigurationAnswer&)> onAnswer{};
};

}  // namespace quillmar::fanpage
