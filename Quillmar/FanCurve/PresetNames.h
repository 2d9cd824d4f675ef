#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/FanCurve/FanCurveSettings.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::fanpage {

// How the page finds the preset the user means: by identity, or by a name typed into the
// field, compared exactly (letter case included) after the field's blanks are trimmed.
class PresetNames {
public:
    PresetNames() = delete;

    // The name field without white space and line breaks at either end.
    static std::string trimmed(std::string_view text);

    static std::optional<fancurve::FanCurveSettings> withID(const std::vector<fancurve::FanCurveSettings>& presets,
                                                            const shared::Uuid& id);
    // The first preset in list order whose stored name equals `name`.
    static std::optional<fancurve::FanCurveSettings> withName(const std::vector<fancurve::FanCurveSettings>& presets,
                                                              std::string_view name);
    // The presets that are not system presets, in their order.
    static std::vector<fancurve::FanCurveSettings> customOnly(std::vector<fancurve::FanCurveSettings> presets);
};

}  // namespace quillmar::fanpage
