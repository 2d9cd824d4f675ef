#include "daemon/policy/AppLease.h"

#include <algorithm>
#include <chrono>

namespace quillmar::policy {

AppLease::AppLease(platform::DispatchQueue& configQueue, const platform::Clock& clock)
    : queue_(configQueue), clock_(clock) {}

bool AppLease::holds(platform::Clock::Duration lastHeartbeat, platform::Clock::Duration now, double timeoutSeconds) {
    const auto age = std::max(platform::Clock::Duration::zero(), now - lastHeartbeat);
    // A heartbeat exactly at the timeout still holds.
    return std::chrono::duration<double>(age).count() <= timeoutSeconds;
}

bool AppLease::isValid() {
    const auto now = clock_.uptime();
    return queue_.sync([&] { return lastHeartbeat_ && holds(*lastHeartbeat_, now, kTimeoutSeconds); });
}

void AppLease::renewAt(platform::Clock::Duration uptime) {
    // A renewal stamped ahead of now counts as now, not as a lease that lasts until then.
    const auto now = clock_.uptime();
    queue_.sync([&] { lastHeartbeat_ = std::min(uptime, now); });
}

void AppLease::invalidate() {
    queue_.sync([&] { lastHeartbeat_.reset(); });
}

}  // namespace quillmar::policy
