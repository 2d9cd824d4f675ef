#pragma once

#include <atomic>

namespace quillmar::controlcore {

// Whether the app's runtime still runs or is being handed back to the system. Once the reset
// succeeded the runtime never resumes: every part of the manager refuses work from then on.
// The heartbeat reads it off the main queue, hence the atomic; everything else is main queue.
class RuntimeLifecycle {
public:
    bool isShuttingDown() const { return shuttingDown_; }
    bool hasReset() const { return reset_; }

    void beginShutdown() { shuttingDown_ = true; }
    // The reset was not confirmed: the runtime carries on.
    void abandonShutdown() { shuttingDown_ = false; }
    void markReset() { reset_ = true; }

private:
    std::atomic<bool> shuttingDown_{false};
    bool reset_ = false;
};

}  // namespace quillmar::controlcore
