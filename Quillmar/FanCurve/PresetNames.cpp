/*
 * Searches a preset list held by the caller and hands back copies, so changing a result does not
 * change the list. Both lookups take the first match and return nullopt when there is none, as
 * with an empty list.
 */
#include "Quillmar/FanCurve/PresetNames.h"

#include <algorithm>

#include "shared/Text/UnicodeText.h"

namespace quillmar::fanpage {

std::string PresetNames::trimmed(std::string_view text) {
    return shared::UnicodeText::trimmingWhitespaceAndNewlines(text);
}

std::optional<fancurve::FanCurveSettings> PresetNames::withID(const std::vector<fancurve::FanCurveSettings>& presets,
                                                              const shared::Uuid& id) {
    auto found = std::find_if(presets.begin(), presets.end(), [&id](const auto& preset) { return preset.id == id; });
    if (found == presets.end()) return std::nullopt;
    return *found;
}

std::optional<fancurve::FanCurveSettings> PresetNames::withName(const std::vector<fancurve::FanCurveSettings>& presets,
                                                                std::string_view name) {
    // The name is compared as given, with neither trimming nor legacy renaming, so callers prepare
    // it first.
    auto found =
        std::find_if(presets.begin(), presets.end(), [name](const auto& preset) { return preset.name == name; });
    if (found == presets.end()) return std::nullopt;
    return *found;
}

std::vector<fancurve::FanCurveSettings> PresetNames::customOnly(std::vector<fancurve::FanCurveSettings> presets) {
    // The list came by value, so this erases from the function's own copy.
    std::erase_if(presets, [](const auto& preset) { return preset.isSystemPreset; });
    return presets;
}

}  // namespace quillmar::fanpage
