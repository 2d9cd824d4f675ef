#pragma once

#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::policy {

// The battery side's state between passes, in one read.
struct BatteryRuntimeState {
    bool isChargeProtectorDropping = false;
    bool chargeProtectorArmedAtTarget = false;
    std::optional<platform::Clock::WallTime> chargeProtectorDropStartedAt;
    bool lowBatteryVanillaActive = false;
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt;
};

}  // namespace quillmar::policy
