#include "platform/core/RepeatingTimer.h"

#include <mutex>

namespace quillmar::platform {

struct RepeatingTimer::State {
    DispatchQueue* queue;
    DispatchQueue::Task handler;
    mutable std::mutex mutex;
    Clock::Duration interval;
    std::uint64_t generation = 0;  // bumped on every start and stop; stale ticks compare unequal
    bool running = false;
};

RepeatingTimer::RepeatingTimer(DispatchQueue& queue, Clock::Duration interval, DispatchQueue::Task handler)
    : queue_(queue), state_(std::make_shared<State>()) {
    state_->queue = &queue;
    state_->handler = std::move(handler);
    state_->interval = interval;
}

RepeatingTimer::~RepeatingTimer() {
    stop();
}

void RepeatingTimer::start(Clock::Duration initialDelay) {
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        generation = ++state_->generation;
        state_->running = true;
    }
    schedule(state_, generation, queue_.clock().uptime() + initialDelay);
}

void RepeatingTimer::stop() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->running = false;
}

bool RepeatingTimer::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

Clock::Duration RepeatingTimer::interval() const {
    std::lock_guard lock(state_->mutex);
    return state_->interval;
}

void RepeatingTimer::setInterval(Clock::Duration interval) {
    std::lock_guard lock(state_->mutex);
    state_->interval = interval;
}

void RepeatingTimer::schedule(const std::shared_ptr<State>& state, std::uint64_t generation, Clock::Duration due) {
    std::weak_ptr<State> weak = state;
    state->queue->asyncAt(due, [weak, generation, due] {
        auto state = weak.lock();
        if (!state) return;
        Clock::Duration interval;
        {
            std::lock_guard lock(state->mutex);
            if (state->generation != generation) return;
            interval = state->interval;
        }
        // The next tick is queued before the handler runs, counted from this tick's due
        // time so that a slow handler does not make the timer drift.
        Clock::Duration next = due + interval;
        const Clock::Duration now = state->queue->clock().uptime();
        if (next <= now) next = now + interval;  // skip ticks missed while the queue was busy
        schedule(state, generation, next);
        state->handler();
    });
}

}  // namespace quillmar::platform
