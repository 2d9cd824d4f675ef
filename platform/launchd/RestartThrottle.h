#pragma once

#include <chrono>

namespace quillmar::platform {

// How long a job that is kept alive waits before it runs again. A job that ran for a while
// (a daemon that crashed or was killed) comes back at once; one that keeps ending soon after
// it started (a daemon refusing to start) waits longer each time, up to ten seconds, so it
// does not spin.
struct RestartThrottle {
    static constexpr std::chrono::seconds kLongRun{10};
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    static constexpr std::chrono::seconds kLongestDelay{10};

    // `lasted`: the run that just ended; `shortRunsInARow`: the runs shorter than kLongRun
    // that ended one after the other, this one included (0 after a long run).
    static std::chrono::milliseconds delayAfter(std::chrono::milliseconds lasted, int shortRunsInARow);
};

}  // namespace quillmar::platform
