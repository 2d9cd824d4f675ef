#pragma once

#include <cstdint>

namespace quillmar::power {

// The power page's features, by the ids of its feature catalogue.
enum class PowerFeature : std::int64_t {
    chargeLimit = 15,
    chargeProtector = 17,
    safetyDrain = 18,
    heatProtection = 19,
    availabilityAlert = 23,
};

}  // namespace quillmar::power
