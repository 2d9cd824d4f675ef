/*
 * Works out the wait before a restart by doubling.
 */
#include "platform/launchd/RestartThrottle.h"

#include <algorithm>

namespace quillmar::platform {

std::chrono::milliseconds RestartThrottle::delayAfter(std::chrono::milliseconds lasted, int shortRunsInARow) {
    if (lasted >= kLongRun || shortRunsInARow <= 0) return std::chrono::milliseconds(0);
    std::chrono::milliseconds delay = kFirstDelay;
    // Short runs 1 to 5 give 1, 2, 4, 8 and 10 seconds; stopping at the limit keeps large counts
    // from overflowing.
    for (int run = 1; run < shortRunsInARow && delay < kLongestDelay; ++run) delay *= 2;
    return std::min<std::chrono::milliseconds>(delay, kLongestDelay);
}

}  // namespace quillmar::platform
