#pragma once

#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::policy {

// Where the charge protector is in its cycle: armed once the level reached the target, then
// dropping (charging held) until the level is down at the drop floor.
struct ChargeProtectorState {
    bool armed = false;
    bool dropping = false;
    std::optional<platform::Clock::WallTime> dropStartedAt = std::nullopt;
};

}  // namespace quillmar::policy
