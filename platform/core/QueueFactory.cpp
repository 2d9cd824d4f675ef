/*
 * Serial queues are handed out and forgotten, while manual ones are also listed by raw pointer so
 * that one call can drain them all. A manual queue enters the list in makeQueue and leaves it from
 * its destructor; the caller alone owns it.
 */
#include "platform/core/QueueFactory.h"

#include <algorithm>

#include "platform/core/SerialQueue.h"

namespace quillmar::platform {

std::unique_ptr<DispatchQueue> SerialQueueFactory::makeQueue(std::string label) {
    return std::make_unique<SerialQueue>(std::move(label));
}

// A manual queue that leaves the factory's list when it goes.
class ManualQueueFactory::Queue final : public ManualQueue {
public:
    Queue(ManualQueueFactory& factory, std::string label, ManualClock& clock)
        : ManualQueue(std::move(label), clock), factory_(factory) {}
    ~Queue() override { factory_.forget(this); }

private:
    ManualQueueFactory& factory_;
};

std::unique_ptr<DispatchQueue> ManualQueueFactory::makeQueue(std::string label) {
    auto queue = std::make_unique<Queue>(*this, std::move(label), clock_);
    std::lock_guard lock(mutex_);
    queues_.push_back(queue.get());
    return queue;
}

void ManualQueueFactory::forget(const Queue* queue) {
    std::lock_guard lock(mutex_);
    queues_.erase(std::remove(queues_.begin(), queues_.end(), queue), queues_.end());
}

std::size_t ManualQueueFactory::runUntilIdle() {
    std::size_t total = 0;
    for (;;) {
        std::vector<Queue*> queues;
        {
            // Tasks run on a copy of the list, without the mutex: one that calls makeQueue would
            // otherwise deadlock.
            std::lock_guard lock(mutex_);
            queues = queues_;
        }
        std::size_t ran = 0;
        for (auto* queue : queues) ran += queue->runUntilIdle();
        // A task may post to a queue already passed, so only a round without work ends the loop:
        // rounds of 3, 1 and 0 return 4.
        if (ran == 0) return total;
        total += ran;
    }
}

std::vector<std::string> ManualQueueFactory::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto* queue : queues_) labels.push_back(queue->label());
    return labels;
}

}  // namespace quillmar::platform
