#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quillmar/UIKit/FeatureSpec.h"

namespace quillmar::power {

// The sleep page's features, by their catalogue ids.
namespace SleepFeature {
inline constexpr std::int64_t preventSleep = 25;
inline constexpr std::int64_t displayKeepAwake = 27;
inline constexpr std::int64_t virtualClamshell = 28;
}  // namespace SleepFeature

// The sleep page's feature records and the technical name each row is connected to.
class SleepFeatureCatalogue {
public:
    SleepFeatureCatalogue() = delete;

    // Prevent system sleep, keep the display awake, the virtual clamshell, in that order; the
    // language changes nothing in them.
    static std::vector<uikit::FeatureSpec> makeSpecs(const std::string& lang);
    // "set_system_sleep_disabled", "IOPM display assertion", "CGVirtualDisplay"; empty for
    // another id.
    static std::string connectionLabel(std::int64_t id);
};

}  // namespace quillmar::power
