#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {

// A queue that runs nothing until told to, on the thread that tells it: tests (and the
// daemon's self-test harness) drain it and advance its manual clock by hand, so timing
// rules are checked without sleeping.
class ManualQueue : public DispatchQueue {
public:
    ManualQueue(std::string label, ManualClock& clock);

    const std::string& label() const override { return label_; }
    const Clock& clock() const override { return clock_; }
    void async(Task task) override;
    void asyncAt(Clock::Duration uptimeDeadline, Task task) override;

    // Runs every task that is due now, including those the tasks themselves queue as due.
    // Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward step by step through every due time up to `by`, running
    // tasks as they fall due; returns how many ran.
    std::size_t advance(Clock::Duration by);

    std::size_t pendingCount() const;

protected:
    // Runs the earlier due tasks, then the task, on the calling thread.
    void runAndWait(const Task& task) override;

private:
    bool runOneDue();

    const std::string label_;
    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::map<std::pair<Clock::Duration, std::uint64_t>, Task> entries_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace quillmar::platform
