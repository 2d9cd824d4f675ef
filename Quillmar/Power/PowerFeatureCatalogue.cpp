/*
 * Describes the power page's rows from one constant table. makeSpecs() expands each entry into a
 * full row record, and the page turns the record's id back into a PowerFeature to ask the other
 * functions for the command label and the configure button's title, image and tone. Whether a row
 * has that button is decided in one place, configurable().
 */
#include "Quillmar/Power/PowerFeatureCatalogue.h"

#include <array>

namespace quillmar::power {
namespace {

struct Entry {
    // The feature's numeric value becomes the row's id. The title is a complete text key, while
    // base is only a prefix for the other keys.
    PowerFeature feature;
    std::string_view title;
    std::string_view base;
    bool isDesktopGreyOut;
    uikit::FeatureGuideAvailability guide;
};

using uikit::FeatureGuideAvailability;

// The order here is the order of the rows on the page. The size must match the entries: with too
// few, the rest would be zeroed and become rows with id 0.
constexpr std::array<Entry, 5> kEntries{{
    {PowerFeature::chargeLimit, "status_charge_limit", "feature.power.charge_limit", true,
     FeatureGuideAvailability::copyReady},
    {PowerFeature::chargeProtector, "status_sailing_mode", "feature.power.charge_protector", true,
     FeatureGuideAvailability::copyReady},
    {PowerFeature::safetyDrain, "force_discharge_mode", "feature.power.safety_drain", true,
     FeatureGuideAvailability::copyReady},
    {PowerFeature::heatProtection, "status_heat_protection", "feature.power.heat_protection", true,
     FeatureGuideAvailability::copyReady},
    {PowerFeature::availabilityAlert, "feature.power.availability_alert", "feature.power.availability_alert", false,
     FeatureGuideAvailability::hold},
}};

// Title and image both depend on this, so they appear together. A feature added here also needs
// its onAccessory handler in PowerPage.
bool configurable(PowerFeature feature) {
    return feature == PowerFeature::safetyDrain || feature == PowerFeature::availabilityAlert;
}

}  // namespace

std::vector<uikit::FeatureSpec> PowerFeatureCatalogue::makeSpecs(std::string_view) {
    std::vector<uikit::FeatureSpec> specs;
    for (const Entry& entry : kEntries) {
        // From "feature.power.charge_limit" come "feature.power.charge_limit.desc", four keys from
        // ".modal.1" to ".modal.4", and ".result".
        const std::string base(entry.base);
        specs.push_back({
            .id = static_cast<std::int64_t>(entry.feature),
            .title = std::string(entry.title),
            .uiLabel = base + ".desc",
            .isDesktopGreyOut = entry.isDesktopGreyOut,
            .modal = {base + ".modal.1", base + ".modal.2", base + ".modal.3", base + ".modal.4"},
            .result = base + ".result",
            .guideAvailability = entry.guide,
        });
    }
    return specs;
}

std::string PowerFeatureCatalogue::connectionLabel(PowerFeature feature) {
    return feature == PowerFeature::availabilityAlert ? "set_cloud_alert_settings" : "set_battery_config";
}

std::string_view PowerFeatureCatalogue::accessoryTitleKey(PowerFeature feature) {
    return configurable(feature) ? "common.configure" : "";
}

std::optional<std::string_view> PowerFeatureCatalogue::accessorySystemImage(PowerFeature feature) {
    if (!configurable(feature)) return std::nullopt;
    return "gearshape.fill";
}

// Features without a button get blue too, so callers need no special case.
PowerTone PowerFeatureCatalogue::accessoryTone(PowerFeature feature) {
    return feature == PowerFeature::safetyDrain ? PowerTone::orange : PowerTone::blue;
}

}  // namespace quillmar::power
