/*
 * Builds the sleep page's feature specs and looks up connection labels from one constant table.
 * The table's order is the order of the specs, and the ids tie the two functions together.
 */
#include "Quillmar/Power/Sleep/SleepFeatureCatalogue.h"

#include <array>
#include <string_view>

namespace quillmar::power {
namespace {

struct Record {
    std::int64_t id;
    std::string_view title;
    std::string_view keyBase;
    bool isDesktopGreyOut;
    std::string_view connectionLabel;
};

// The views point at string literals, so they stay valid for the whole run. An added entry needs
// the array size raised, and then appears in both functions.
constexpr std::array<Record, 3> kRecords{{
    {SleepFeature::preventSleep, "status_sleep_prevent", "feature.sleep.prevent_system_sleep", false,
     "set_system_sleep_disabled"},
    {SleepFeature::displayKeepAwake, "feature.sleep.prevent_display_sleep", "feature.sleep.prevent_display_sleep",
     false, "IOPM display assertion"},
    {SleepFeature::virtualClamshell, "status_virtual_display", "feature.sleep.virtual_clamshell", true,
     "CGVirtualDisplay"},
}};

}  // namespace

std::vector<uikit::FeatureSpec> SleepFeatureCatalogue::makeSpecs(const std::string&) {
    std::vector<uikit::FeatureSpec> specs;
    for (const auto& record : kRecords) {
        // The other text names grow from this base by suffix: "feature.sleep.virtual_clamshell"
        // gives ".desc", ".result" and ".modal.1" to ".modal.4", so each feature needs all six.
        const std::string base(record.keyBase);
        uikit::FeatureSpec spec{
            .id = record.id,
            .title = std::string(record.title),
            .uiLabel = base + ".desc",
            .isDesktopGreyOut = record.isDesktopGreyOut,
            .modal = {},
            .result = base + ".result",
            .guideAvailability = uikit::FeatureGuideAvailability::copyReady,
        };
        for (int page = 1; page <= 4; ++page) spec.modal.push_back(base + ".modal." + std::to_string(page));
        specs.push_back(std::move(spec));
    }
    return specs;
}

std::string SleepFeatureCatalogue::connectionLabel(std::int64_t id) {
    for (const auto& record : kRecords) {
        if (record.id == id) return std::string(record.connectionLabel);
    }
    return {};
}

}  // namespace quillmar::power
