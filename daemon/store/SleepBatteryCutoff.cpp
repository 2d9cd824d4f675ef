#include "daemon/store/SleepBatteryCutoff.h"

#include <algorithm>
#include <cstdlib>

namespace quillmar::store {
namespace {

constexpr int kSleepBatteryCutoffOptions[] = {20, 30, 40, 50, 60, 70, 80};

}  // namespace

int normalizedSleepBatteryCutoff(std::int64_t value) {
    // Clamping first keeps the distance arithmetic far from overflow without changing which
    // option is nearest.
    const std::int64_t clamped = std::clamp<std::int64_t>(value, -1000, 1000);
    int best = kSleepBatteryCutoffOptions[0];
    for (const int option : kSleepBatteryCutoffOptions) {
        // Only a strictly nearer option replaces the one found, so halfway values keep the lower.
        if (std::llabs(clamped - option) < std::llabs(clamped - best)) best = option;
    }
    return best;
}

}  // namespace quillmar::store
