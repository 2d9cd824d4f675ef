#pragma once

#include <chrono>
#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::shared {

// What a reply of the daemon says of the Mac's hardware: whether it answers
// ("hardware_reachable", which the hardware profile carries) and when it last answered the daemon
// ("hardware_answered_at", seconds since 1970, which the profile and the power-policy state carry).
// The daemon reads the hardware every second and says it is gone only once a read gave up:
// readings older than a few passes are not the hardware's word now, whatever the reply says of
// them meanwhile. Every page that shows the hardware's readings judges them by this one rule.
struct HardwareAnswer {
    static constexpr std::chrono::seconds kReadingsGoStale{5};

    std::optional<bool> reachable;                        // absent: the reply does not say
    std::optional<platform::Clock::WallTime> answeredAt;  // absent: it does not say, or never

    // From a reply's two fields; a time that is absent or not finite is none.
    static HardwareAnswer of(std::optional<bool> reachable, std::optional<double> answeredAtSecondsSince1970);

    // Whether the hardware answers at `now`: the reply does not say it is gone, and its last answer
    // is not stale.
    bool answersAt(platform::Clock::WallTime now) const;
    // How long before `now` the hardware last answered, never negative; absent when the reply
    // does not say when.
    std::optional<std::chrono::seconds> ageAt(platform::Clock::WallTime now) const;
    // When the readings of the last answer go stale; absent when the reply does not say when it came.
    std::optional<platform::Clock::WallTime> staleAt() const;

    friend bool operator==(const HardwareAnswer&, const HardwareAnswer&) = default;
};

}  // namespace quillmar::shared
