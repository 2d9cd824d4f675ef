#pragma once

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

// The app's heartbeat lease, and the mark that a direct fan override of the app's is in
// force under it. The lease holds while no more than 15 s have passed since the last
// heartbeat. Its state lives behind the configuration queue: the plain members take the
// queue, the `…Locked` ones are for code already running on it.
class AppLease {
public:
    static constexpr double kTimeoutSeconds = 15.0;

    AppLease(platform::DispatchQueue& configQueue, const platform::Clock& clock);

    bool isValid();
    void renew(platform::Clock::WallTime at);
    // Ends the lease at once (a runtime hand-over): the next tick returns to defaults.
    void invalidate();

    // Only on the configuration queue.
    void renewLocked(platform::Clock::WallTime at) { lastHeartbeat_ = at; }
    void setDirectFanOverrideLocked(bool active) { directFanOverrideActive_ = active; }
    bool directFanOverrideActiveLocked() const { return directFanOverrideActive_; }

private:
    platform::DispatchQueue& queue_;
    const platform::Clock& clock_;
    platform::Clock::WallTime lastHeartbeat_{};  // the distant past
    bool directFanOverrideActive_ = false;
};

}  // namespace quillmar::policy
