#pragma once

#include <optional>

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

// The app's heartbeat lease, and the mark that a direct fan override of the app's is in
// force under it. The lease holds while no more than 15 s have passed since the last
// heartbeat, counted on the clock's uptime: a wall clock set forward or back (by the user, by
// time sync) neither ends a live lease nor keeps a lapsed one alive. Its state lives behind the
// configuration queue: the plain members take the queue, the `…Locked` ones are for code
// already running on it.
class AppLease {
public:
    static constexpr double kTimeoutSeconds = 15.0;

    AppLease(platform::DispatchQueue& configQueue, const platform::Clock& clock);

    bool isValid();
    // Renewed as if the last heartbeat had come at `uptime` (the clock's uptime).
    void renewAt(platform::Clock::Duration uptime);
    // Ends the lease at once (a runtime hand-over): the next tick returns to defaults.
    void invalidate();

    // Only on the configuration queue.
    void renewLocked() { lastHeartbeat_ = clock_.uptime(); }
    void setDirectFanOverrideLocked(bool active) { directFanOverrideActive_ = active; }
    bool directFanOverrideActiveLocked() const { return directFanOverrideActive_; }

    // Whether a heartbeat at `lastHeartbeat` still holds at `now`, both uptimes. A heartbeat
    // that reads as later than now (taken on another thread a moment after `now`) counts as now.
    static bool holds(platform::Clock::Duration lastHeartbeat, platform::Clock::Duration now, double timeoutSeconds);

private:
    platform::DispatchQueue& queue_;
    const platform::Clock& clock_;
    std::optional<platform::Clock::Duration> lastHeartbeat_;  // absent: no lease
    bool directFanOverrideActive_ = false;
};

}  // namespace quillmar::policy
