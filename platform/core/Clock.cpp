/*
 * Supplies the real clock from the standard library's steady and system clocks, and a manual one
 * whose two times sit behind a mutex so threads can read them while a test moves them.
 */
#include "platform/core/Clock.h"

namespace quillmar::platform {

double Clock::nowUnixSeconds() const {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

Clock::Duration SystemClock::uptime() const {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

Clock::WallTime SystemClock::now() const {
    return std::chrono::system_clock::now();
}

SystemClock& SystemClock::shared() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(WallTime start) : wall_(start) {}

Clock::Duration ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    uptime_ += by;
    // Both times move under one lock, so uptime and date advance by the same step, up to the wall
    // clock's resolution.
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::setNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

}  // namespace quillmar::platform
