/*
 * Builds the list of drain targets with localised texts: the automatic choice first, then one
 * entry for each number in fixedTargets. The target sheet matches its rows to this list by
 * position, so the order must not depend on the language.
 */
#include "Quillmar/Power/SafetyDrainTargetOptions.h"

#include "Quillmar/L10n/L10n.h"

namespace quillmar::power {
namespace {

std::string filled(const l10n::Localizer& localizer, std::string_view key, std::string_view language,
                   std::int64_t number) {
    // Only the digits are filled in: 80 goes in as "80", so a percent sign has to come from the
    // translated text.
    const std::string decimal = std::to_string(number);
    return l10n::L10n::format(localizer.tr(key, language), {decimal});
}

}  // namespace

SafetyDrainTargetOptions::Option SafetyDrainTargetOptions::fixedOption(const l10n::Localizer& localizer,
                                                                       std::string_view language, std::int64_t percent,
                                                                       std::optional<std::int64_t> selectedTarget) {
    return {.id = "fixed-" + std::to_string(percent),
            .title = filled(localizer, "power.safety_drain.option.fixed.title", language, percent),
            .caption = filled(localizer, "power.safety_drain.option.fixed.caption", language, percent),
            .target = percent,
            .isSelected = selectedTarget == percent};
}

std::vector<SafetyDrainTargetOptions::Option> SafetyDrainTargetOptions::options(
    const l10n::Localizer& localizer, std::string_view language, std::int64_t autoTarget,
    std::optional<std::int64_t> selectedTarget) {
    std::vector<Option> all;
    // Marked only when no target is selected: a selected 80 marks fixed-80, even when autoTarget
    // is 80 too. autoTarget only goes into the caption; the option itself carries no number.
    all.push_back({.id = "auto",
                   .title = localizer.tr("power.safety_drain.option.auto.title", language),
                   .caption = filled(localizer, "power.safety_drain.option.auto.caption", language, autoTarget),
                   .target = std::nullopt,
                   .isSelected = !selectedTarget});
    for (const std::int64_t percent : fixedTargets)
        all.push_back(fixedOption(localizer, language, percent, selectedTarget));
    return all;
}

}  // namespace quillmar::power
