/*
 * Decides from level and limit whether to block charging, falling back on the last decision inside
 * the band.
 */
#include "daemon/hardware/ChargeHysteresis.h"

#include <algorithm>

namespace quillmar::hardware {

bool ChargeHysteresis::shouldBlock(int currentLevel, int limit) {
    if (currentLevel >= limit) {
        lastAllowed_ = false;
        return true;
    }
    // Limit 80 resumes at 77; limit 2 gives 1, not -1.
    const int resume = std::max(limit - kMargin, 1);
    if (currentLevel <= resume) {
        lastAllowed_ = true;
        return false;
    }
    // With limit 80, levels 78 and 79 repeat the last decision; without one, charging is allowed.
    if (lastAllowed_) return !*lastAllowed_;
    lastAllowed_ = true;
    return false;
}

}  // namespace quillmar::hardware
