/*
 * Carries out one save, update or removal on the caller's preset list. Each refusal returns before
 * the list is written, so a result other than done means the list is as it was.
 */
#include "Quillmar/FanCurve/CustomPresetEdit.h"

#include <algorithm>

#include "Quillmar/FanCurve/PresetNames.h"

namespace quillmar::fanpage {

using fancurve::FanCurveSettings;

CustomPresetEdit::Result CustomPresetEdit::applyTo(std::vector<FanCurveSettings>& custom, std::size_t limit) const {
    switch (kind) {
        case Kind::save:
            if (PresetNames::withName(custom, preset.name)) return Result::duplicate;
            if (custom.size() >= limit) return Result::limitReached;
            custom.push_back(preset);
            return Result::done;
        case Kind::update: {
            // Without a target the preset stands for itself, so the update replaces the entry that
            // shares its id or name.
            const FanCurveSettings& old = target.value_or(preset);
            auto isTarget = [&old](const FanCurveSettings& p) { return p.id == old.id || p.name == old.name; };
            const bool nameTakenByAnother = std::any_of(
                custom.begin(), custom.end(), [&](const auto& p) { return p.name == preset.name && !isTarget(p); });
            if (nameTakenByAnother) return Result::duplicate;
            // Edited as a copy so the limit can be checked on the outcome. With a limit of 10 and
            // 10 stored, replacing one still gives 10 and passes; if the target is gone, 11 is
            // refused. The replacement goes to the end of the list.
            std::vector<FanCurveSettings> edited = custom;
            std::erase_if(edited, isTarget);
            edited.push_back(preset);
            // Only a target that has gone meanwhile makes an update add a preset.
            if (edited.size() > limit && edited.size() > custom.size()) return Result::limitReached;
            custom = std::move(edited);
            return Result::done;
        }
        // Removing a preset that is no longer stored also counts as done.
        case Kind::remove:
            std::erase_if(custom,
                          [this](const FanCurveSettings& p) { return p.id == preset.id || p.name == preset.name; });
            return Result::done;
    }
    return Result::done;
}

}  // namespace quillmar::fanpage
