#pragma once

#include <memory>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {

// A repeating timer whose handler runs on a chosen queue. It can be stopped and started
// again any number of times; a tick already queued when it is stopped or restarted is
// dropped, so a stopped timer never fires.
class RepeatingTimer {
public:
    RepeatingTimer(DispatchQueue& queue, Clock::Duration interval, DispatchQueue::Task handler);
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starts (or restarts) the timer; the first tick comes after `initialDelay`.
    void start(Clock::Duration initialDelay);
    void start() { start(interval()); }
    void stop();
    bool isRunning() const;

    Clock::Duration interval() const;
    void setInterval(Clock::Duration interval);  // takes effect from the next tick

private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state, std::uint64_t generation, Clock::Duration due);

    DispatchQueue& queue_;
    std::shared_ptr<State> state_;
};

}  // namespace quillmar::platform
