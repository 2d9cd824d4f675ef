#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform {

// The production queue: one worker thread per queue, started by the first task handed to it,
// tasks ordered by due time, then by submission. A sync() that finds the queue idle runs its task on the calling
// thread, as the queue's task. Destroying the queue runs what is already due and drops what is delayed.
class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label, const Clock& clock = SystemClock::shared());
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const override { return label_; }
    const Clock& clock() const override { return clock_; }
    void async(Task task) override;
    void asyncAt(Clock::Duration uptimeDeadline, Task task) override;

protected:
    void runAndWait(const Task& task) override;

private:
    struct Entry {
        Clock::Duration due;
        std::uint64_t sequence;
        Task task;
        const void* chain;  // the waiting caller's held queues, for sync tasks
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
        }
    };

    // How often a sync caller yields, waiting for another's task, before handing its own to the worker.
    static constexpr int kSyncSpins = 64;

    bool idleLocked() const;
    void enqueue(Clock::Duration due, Task task, const void* chain);
    void workerLoop();

    const std::string label_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Entry, std::vector<Entry>, Later> entries_;
    std::uint64_t nextSequence_ = 0;
    // A task runs, on the worker or on a sync caller's thread; changed under the mutex, read
    // without it by sync callers waiting for their turn.
    std::atomic<bool> running_{false};
    bool workerWaitsForRunner_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace quillmar::platform
