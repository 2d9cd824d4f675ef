#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"

namespace quillmar::power {

// The choices of the safety drain target sheet: the automatic target, then four fixed
// percentages, with their texts in the interface language.
class SafetyDrainTargetOptions {
public:
    struct Option {
        std::string id;  // "auto", "fixed-80" …
        std::string title;
        std::string caption;
        std::optional<std::int64_t> target;  // empty: automatic
        bool isSelected = false;

        friend bool operator==(const Option&, const Option&) = default;
    };

    // The target the automatic choice names, whatever the charge limit.
    static constexpr std::int64_t safetyDrainAutoTarget = 80;
    static constexpr std::array<std::int64_t, 4> fixedTargets = {80, 70, 60, 50};

    // `selectedTarget` marks the option with that target; one that no option has (a 75 read
    // back from the daemon) marks none.
    static std::vector<Option> options(const l10n::Localizer& localizer, std::string_view language,
                                       std::int64_t autoTarget, std::optional<std::int64_t> selectedTarget);
    static Option fixedOption(const l10n::Localizer& localizer, std::string_view language, std::int64_t percent,
                              std::optional<std::int64_t> selectedTarget);
};

}  // namespace quillmar::power
