#pragma once

#include <chrono>
#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::shared {

// When the hardware last answered the daemon ("hardware_answered_at", seconds since 1970), as
// the hardware profile and the power-policy replies carry it. The daemon reads the hardware
// every second and says it is gone only once a read gave up: readings older than a few passes
// are not the hardware's word now, whatever the reply says of them meanwhile.
struct HardwareAnswer {
    static constexpr std::chrono::seconds kReadingsGoStale{5};

    // The time the field names; none for an absent or non-finite one.
    static std::optional<platform::Clock::WallTime> time(std::optional<double> secondsSince1970);
    // The readings of a last answer at `answeredAt` are stale at `now`.
    static bool isStale(platform::Clock::WallTime answeredAt, platform::Clock::WallTime now) {
        return now - answeredAt > kReadingsGoStale;
    }
};

}  // namespace quillmar::shared
