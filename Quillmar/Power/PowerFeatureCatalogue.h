#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Power/PowerFeature.h"
#include "Quillmar/Power/PowerTone.h"
#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::power {

// The power page's rows: the five features in their order, the daemon command behind each,
// and the configure button that the safety drain and the alert rows carry.
class PowerFeatureCatalogue {
public:
    PowerFeatureCatalogue() = delete;

    // Text keys only, so the language changes nothing in the records.
    static std::vector<uikit::FeatureSpec> makeSpecs(std::string_view lang);
    static std::string connectionLabel(PowerFeature feature);
    // "common.configure" for the safety drain and the alerts; empty for the others.
    static std::string_view accessoryTitleKey(PowerFeature feature);
    static std::optional<std::string_view> accessorySystemImage(PowerFeature feature);
    static PowerTone accessoryTone(PowerFeature feature);
    static bool hasAccessory(PowerFeature feature) { return !accessoryTitleKey(feature).empty(); }
};

}  // namespace quillmar::power
