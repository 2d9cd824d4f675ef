#include "platform/core/SerialQueue.h"

#include <future>

#include "platform/core/ThreadName.h"

namespace quillmar::platform {

SerialQueue::SerialQueue(std::string label, const Clock& clock) : label_(std::move(label)), clock_(clock) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.get_id() == std::this_thread::get_id()) {
        // A task destroyed its own queue: the worker ends after this task returns.
        worker_.detach();
    } else if (worker_.joinable()) {
        worker_.join();
    }
}

void SerialQueue::async(Task task) {
    enqueue(Clock::Duration::min(), std::move(task), nullptr);
}

void SerialQueue::asyncAt(Clock::Duration uptimeDeadline, Task task) {
    enqueue(uptimeDeadline, std::move(task), nullptr);
}

bool SerialQueue::idleLocked() const {
    return !running_.load() && !stopping_ && (entries_.empty() || entries_.top().due > clock_.uptime());
}

void SerialQueue::runAndWait(const Task& task) {
    // Another caller's task is usually short: waiting a moment for it costs less than handing
    // this one to the worker and being woken when it is done (two thread wake-ups).
    for (int spin = 0; spin < kSyncSpins && running_.load(std::memory_order_acquire); ++spin) std::this_thread::yield();
    {
        std::unique_lock lock(mutex_);
        // Nothing is running or due: the task runs right here, the queue held busy meanwhile,
        // instead of waking the worker and waiting to be woken in turn. Order and exclusion
        // are the same; only the thread differs.
        if (idleLocked()) {
            running_.store(true);
            lock.unlock();
            {
                CurrentGuard current(this, currentChain());
                runGuarded(task);
            }
            lock.lock();
            running_.store(false);
            // The worker needs a word only when it waits for this task or work fell due meanwhile.
            const bool wanted = workerWaitsForRunner_ || (!entries_.empty() && entries_.top().due <= clock_.uptime());
            lock.unlock();
            if (wanted) wake_.notify_all();
            return;
        }
    }
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue(
        Clock::Duration::min(),
        [&] {
            task();
            done.set_value();
        },
        currentChain());
    finished.wait();
}

void SerialQueue::enqueue(Clock::Duration due, Task task, const void* chain) {
    {
        std::lock_guard lock(mutex_);
        entries_.push(Entry{due, nextSequence_++, std::move(task), chain});
        // The worker starts with the first task handed to it: an app holds many queues that
        // may never be given work, and each idle thread would keep its stack and heap.
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    wake_.notify_all();
}

void SerialQueue::workerLoop() {
    nameThisThread(label_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (entries_.empty()) {
            if (stopping_) return;
            wake_.wait(lock);
            continue;
        }
        if (running_.load()) {  // a sync caller runs a task on its own thread
            workerWaitsForRunner_ = true;
            wake_.wait(lock);
            workerWaitsForRunner_ = false;
            continue;
        }
        const Clock::Duration now = clock_.uptime();
        const Entry& next = entries_.top();
        if (next.due > now) {
            if (stopping_) return;  // only delayed work is left
            // The queue's clock is monotonic uptime; wait on steady time for the difference.
            wake_.wait_for(lock, next.due - now);
            continue;
        }
        Entry entry = std::move(const_cast<Entry&>(next));
        entries_.pop();
        running_.store(true);
        lock.unlock();
        {
            CurrentGuard current(this, entry.chain);
            runGuarded(entry.task);
        }
        lock.lock();
        running_.store(false);
    }
}

}  // namespace quillmar::platform
