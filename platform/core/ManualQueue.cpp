/*
 * Runs queued tasks on the thread that drives the queue, with time moved by hand. Entries sort by
 * deadline, then by sequence number. Advancing and sync both drain what is due through runOneDue.
 */
#include "platform/core/ManualQueue.h"

namespace quillmar::platform {

ManualQueue::ManualQueue(std::string label, ManualClock& clock) : label_(std::move(label)), clock_(clock) {}

void ManualQueue::async(Task task) {
    // The lowest deadline is always due and sorts ahead of timed tasks, even overdue ones.
    asyncAt(Clock::Duration::min(), std::move(task));
}

void ManualQueue::asyncAt(Clock::Duration uptimeDeadline, Task task) {
    std::lock_guard lock(mutex_);
    entries_.emplace(std::make_pair(uptimeDeadline, nextSequence_++), std::move(task));
}

bool ManualQueue::runOneDue() {
    Task task;
    {
        // The task leaves the queue and the lock is released before it runs, so it can queue more
        // work.
        std::lock_guard lock(mutex_);
        if (entries_.empty() || entries_.begin()->first.first > clock_.uptime()) return false;
        task = std::move(entries_.begin()->second);
        entries_.erase(entries_.begin());
    }
    CurrentGuard current(this, currentChain());
    runGuarded(task);
    return true;
}

std::size_t ManualQueue::runUntilIdle() {
    std::size_t count = 0;
    while (runOneDue()) ++count;
    return count;
}

std::size_t ManualQueue::advance(Clock::Duration by) {
    const Clock::Duration target = clock_.uptime() + by;
    std::size_t count = runUntilIdle();
    // With tasks due at 3 and 5, advancing by 10 from 0 stops at 3, 5 and then 10, so a task sees
    // the time it was due.
    for (;;) {
        Clock::Duration nextDue;
        {
            std::lock_guard lock(mutex_);
            if (entries_.empty() || entries_.begin()->first.first > target) break;
            nextDue = entries_.begin()->first.first;
        }
        if (nextDue > clock_.uptime()) clock_.advance(nextDue - clock_.uptime());
        count += runUntilIdle();
    }
    if (target > clock_.uptime()) clock_.advance(target - clock_.uptime());
    return count + runUntilIdle();
}

std::size_t ManualQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void ManualQueue::runAndWait(const Task& task) {
    runUntilIdle();
    CurrentGuard current(this, currentChain());
    // Not run through runGuarded: sync() catches what `fn` throws inside `task` and rethrows it to
    // its caller.
    task();
}

}  // namespace quillmar::platform
