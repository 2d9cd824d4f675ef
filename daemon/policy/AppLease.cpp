#include "daemon/policy/AppLease.h"

#include <chrono>

namespace quillmar::policy {

AppLease::AppLease(platform::DispatchQueue& configQueue, const platform::Clock& clock)
    : queue_(configQueue), clock_(clock) {}

bool AppLease::isValid() {
    const auto at = clock_.now();
    return queue_.sync([&] {
        const double age = std::chrono::duration<double>(at - lastHeartbeat_).count();
        return age >= 0 && age <= kTimeoutSeconds;  // a heartbeat exactly at the timeout still holds
    });
}

void AppLease::renew(platform::Clock::WallTime at) {
    queue_.sync([&] { lastHeartbeat_ = at; });
}

void AppLease::invalidate() {
    queue_.sync([&] { lastHeartbeat_ = platform::Clock::WallTime{}; });
}

}  // namespace quillmar::policy
