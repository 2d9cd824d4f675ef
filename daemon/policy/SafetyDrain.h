#pragma once

#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::policy {

struct PolicySnapshot;

// The safety drain between passes: since when an automatic drain has seen the level above its
// target, and whether the drain blocks input now. Plain state; the battery policy keeps it
// behind the configuration queue.
class SafetyDrain {
public:
    // The automatic drain follows the usual 80 % limit after the level has stayed above it for
    // ten minutes, so short peaks do not start a drain.
    static constexpr int kAutoTarget = 80;
    static constexpr double kAutoHoldSeconds = 600.0;

    // The level a drain works down to: a fixed target kept to 50…100 %, else the automatic one.
    static int effectiveTarget(const std::optional<int>& fixedTarget);
    // The fixed target a mode and percent ask for: one of 50, 60, 70, 80 after rounding to
    // tens; absent for the automatic modes ("auto", "charge_limit", "follow_charge_limit", any
    // case, spaces around) or a percent that is none of those.
    static std::optional<int> normalizedTarget(const std::string& mode, std::optional<int> percent);

    // Whether the drain should block input at `level` now. Notes when the level rose above the
    // automatic target, and forgets it once the level is back down or the drain is off.
    bool shouldActivate(const PolicySnapshot& config, int level, platform::Clock::WallTime at);

    bool isBlocking() const { return blocking_; }
    void setBlocking(bool blocking) { blocking_ = blocking; }
    std::optional<platform::Clock::WallTime> autoAboveTargetSince() const { return autoAboveTargetSince_; }
    void reset();

private:
    std::optional<platform::Clock::WallTime> autoAboveTargetSince_;
    bool blocking_ = false;
};

}  // namespace quillmar::policy
