#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "shared/FanCurve/FanCurveSettings.h"

namespace quillmar::fanpage {

// One change the page makes to the user's custom presets, checked against the list as the
// file holds it now (not as the page last listed it). A change that would lose a preset the
// user did not point at, or keep more presets than allowed, is refused, never carried out by
// dropping one.
struct CustomPresetEdit {
    enum class Kind {
        save,    // append `preset` under a name no stored preset carries
        update,  // replace `target` (by identity or name) with `preset`, which may be renamed
        remove,  // drop `preset` and any preset of its name
    };
    enum class Result { done, duplicate, limitReached };

    Kind kind = Kind::save;
    fancurve::FanCurveSettings preset;
    std::optional<fancurve::FanCurveSettings> target;

    Result applyTo(std::vector<fancurve::FanCurveSettings>& custom, std::size_t limit) const;
};

}  // namespace quillmar::fanpage
