#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::power {

// The battery policy as the power page's controls hold it.
struct BatteryPolicyControls {
    bool chargeLimitOn = false;      // feature 15
    bool chargeProtectorOn = false;  // feature 17
    bool safetyDrainOn = false;      // feature 18
    bool heatProtectionOn = false;   // feature 19
    double chargeLimit = 80.0;       // percent, as the slider holds it (not yet snapped to a step)
    double heatMaxTemp = 35.0;       // °C
    std::optional<std::int64_t> safetyDrainTargetPercent;  // empty: automatic

    friend bool operator==(const BatteryPolicyControls&, const BatteryPolicyControls&) = default;
};

}  // namespace quillmar::power
