/*
 * Snaps a percentage to the closest entry of a fixed list; values beyond either end land on that
 * end, so 5 gives 20 and 100 gives 80.
 */
#include "daemon/policy/SleepBatteryCutoff.h"

#include <cstdlib>

namespace quillmar::policy {
namespace {

// Keep this ascending: a tie stays with the earlier entry, so 35 gives 30.
constexpr int kSleepBatteryCutoffOptions[] = {20, 30, 40, 50, 60, 70, 80};

}  // namespace

int normalizedSleepBatteryCutoff(int value) {
    int best = kSleepBatteryCutoffOptions[0];
    for (const int option : kSleepBatteryCutoffOptions) {
        // Halfway values go to the lower neighbour.
        if (std::llabs(static_cast<long long>(value) - option) < std::llabs(static_cast<long long>(value) - best)) {
            best = option;
        }
    }
    return best;
}

}  // namespace quillmar::policy
