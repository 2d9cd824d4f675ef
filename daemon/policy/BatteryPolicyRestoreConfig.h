#pragma once

#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::policy {

// The battery policy that a one-time full charge puts back once the battery is full.
struct BatteryPolicyRestoreConfig {
    bool enabled = true;
    int limit = 80;  // percent, 50…95
    bool chargeProtector = false;
    int drop = 5;
    bool heat = false;
    double maxTemp = 35.0;
    bool safetyDrain = false;
    std::optional<int> safetyDrainTargetPercent;
    platform::Clock::WallTime requestedAt{};

    friend bool operator==(const BatteryPolicyRestoreConfig&, const BatteryPolicyRestoreConfig&) = default;
};

}  // namespace quillmar::policy
