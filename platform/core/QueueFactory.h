#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::platform {

// Where a part of a program gets the serial queues it works on. A feature module asks for its
// queues here rather than starting threads of its own: the program hands it serial queues, a
// test hand-run ones that it drains itself.
class QueueFactory {
public:
    virtual ~QueueFactory() = default;

    // A new serial queue, owned by the caller, who stops it (destroys it) before what its work
    // reaches goes.
    virtual std::unique_ptr<DispatchQueue> makeQueue(std::string label) = 0;
};

// The programs' queues: one worker thread each, on the system clock.
class SerialQueueFactory final : public QueueFactory {
public:
    std::unique_ptr<DispatchQueue> makeQueue(std::string label) override;
};

// Hand-run queues on one manual clock. The factory keeps a note of every queue it made, so a
// test can run them all; a queue must not outlive the factory.
class ManualQueueFactory final : public QueueFactory {
public:
    explicit ManualQueueFactory(ManualClock& clock) : clock_(clock) {}

    std::unique_ptr<DispatchQueue> makeQueue(std::string label) override;

    // Runs every made queue until none has anything due; returns how many tasks ran.
    std::size_t runUntilIdle();
    std::vector<std::string> labels() const;

private:
    class Queue;
    void forget(const Queue* queue);

    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::vector<Queue*> queues_;
};

}  // namespace quillmar::platform
