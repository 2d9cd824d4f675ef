/*
 * Holds the fan features as one constant table and turns its rows into feature specs. The specs
 * carry text keys rather than finished texts, most of them formed by adding endings to a row's
 * base key. specTitle() is the exception that looks a title up in a given language.
 */
#include "Quillmar/FanCurve/FanFeatureCatalogue.h"

#include <array>

namespace quillmar::fanpage {
namespace {

using uikit::FeatureGuideAvailability;

// The title has its own key because it does not always match the base: the silent row is titled
// "curve_silent" but takes its other texts from "feature.fan.silent".
struct Row {
    std::int64_t id;
    const char* title;
    const char* base;  // summary, explanation pages and result hang off this key
    FeatureGuideAvailability guide;
};

constexpr auto kCopyReady = FeatureGuideAvailability::copyReady;
constexpr auto kHold = FeatureGuideAvailability::hold;

// Specs come out in this order. The size must match the number of rows: one row too many does not
// compile, while one too few leaves a zeroed row whose null keys cannot be made into strings.
constexpr std::array<Row, 12> kRows{{
    {FanFeatureCatalogue::kMacOSDefault, "state.macos_default", "feature.fan.macos_default", kCopyReady},
    {FanFeatureCatalogue::kCurveControl, "feature.fan.quillmar_curve_control", "feature.fan.quillmar_curve_control",
     kCopyReady},
    {FanFeatureCatalogue::kHardwareInterlock, "feature.runtime.hardware_interlock",
     "feature.runtime.hardware_interlock", kCopyReady},
    {FanFeatureCatalogue::kPreemptiveCooling, "feature.fan.preemptive_cooling", "feature.fan.preemptive_cooling",
     kHold},
    {FanFeatureCatalogue::kCalibration, "feature.fan.calibration", "feature.fan.calibration", kHold},
    {FanFeatureCatalogue::kUnifiedCurve, "feature.fan.unified_curve", "feature.fan.unified_curve", kCopyReady},
    {FanFeatureCatalogue::kSilent, "curve_silent", "feature.fan.silent", kCopyReady},
    {FanFeatureCatalogue::kBalanced, "curve_balance", "feature.fan.balance", kCopyReady},
    {FanFeatureCatalogue::kPerformance, "curve_performance", "feature.fan.performance", kCopyReady},
    {FanFeatureCatalogue::kCustomPreset, "feature.fan.custom_preset", "feature.fan.custom_preset", kCopyReady},
    {FanFeatureCatalogue::kSmartAppPreset, "feature.fan.smart_app_preset", "feature.fan.smart_app_preset", kHold},
    {FanFeatureCatalogue::kUnlimitedPresets, "feature.fan.unlimited_presets", "feature.fan.unlimited_presets", kHold},
}};

// For the base "feature.fan.silent" this gives "feature.fan.silent.desc", four pages from
// ".modal.1" to ".modal.4", and "feature.fan.silent.result".
uikit::FeatureSpec specOf(const Row& row) {
    const std::string base = row.base;
    return uikit::FeatureSpec{
        .id = row.id,
        .title = row.title,
        .uiLabel = base + ".desc",
        .isDesktopGreyOut = false,
        .modal = {base + ".modal.1", base + ".modal.2", base + ".modal.3", base + ".modal.4"},
        .result = base + ".result",
        .guideAvailability = row.guide,
    };
}

}  // namespace

// The argument is ignored: the specs hold keys, so they are the same for any value passed.
std::vector<uikit::FeatureSpec> FanFeatureCatalogue::makeSpecs(std::string_view) {
    std::vector<uikit::FeatureSpec> specs;
    specs.reserve(kRows.size());
    for (const auto& row : kRows) specs.push_back(specOf(row));
    return specs;
}

std::string FanFeatureCatalogue::specTitle(std::int64_t id, const l10n::Localizer& localizer, std::string_view lang) {
    for (const auto& row : kRows)
        if (row.id == id) return localizer.tr(row.title, lang);
    // An id that is not in the table gives a dash instead of an error.
    return "-";
}

}  // namespace quillmar::fanpage
