#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::fanpage {

// The fan page's features as records of interface keys: the two operating-mode cards, the
// tools rows and the titles of the presets. The ids double as the page's selection values.
class FanFeatureCatalogue {
public:
    FanFeatureCatalogue() = delete;

    static constexpr std::int64_t kMacOSDefault = 1;
    static constexpr std::int64_t kCurveControl = 2;
    static constexpr std::int64_t kHardwareInterlock = 4;
    static constexpr std::int64_t kPreemptiveCooling = 5;
    static constexpr std::int64_t kCalibration = 6;
    static constexpr std::int64_t kUnifiedCurve = 7;
    static constexpr std::int64_t kSilent = 8;
    static constexpr std::int64_t kBalanced = 9;
    static constexpr std::int64_t kPerformance = 10;
    static constexpr std::int64_t kNoPreset = 11;  // no record: macOS default mode has no preset
    static constexpr std::int64_t kCustomPreset = 12;
    static constexpr std::int64_t kSmartAppPreset = 13;
    static constexpr std::int64_t kUnlimitedPresets = 14;

    // All twelve records, always in the same order; the records hold keys, so the language
    // changes nothing.
    static std::vector<uikit::FeatureSpec> makeSpecs(std::string_view lang);

    // The translated title of the feature with that id, "-" when the page has none.
    static std::string specTitle(std::int64_t id, const l10n::Localizer& localizer, std::string_view lang);
};

}  // namespace quillmar::fanpage
