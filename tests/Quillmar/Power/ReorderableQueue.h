#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::testing {

// A background queue whose tasks the test runs one by one in any order it likes, as a real
// queue's work might finish out of order across two queues.
class ReorderableQueue final : public platform::DispatchQueue {
public:
    ReorderableQueue(std::string label, const platform::Clock& clock) : label_(std::move(label)), clock_(clock) {}

    const std::string& label() const override { return label_; }
    const platform::Clock& clock() const override { return clock_; }
    void async(Task task) override { tasks_.push_back(std::move(task)); }
    void asyncAt(platform::Clock::Duration, Task task) override { async(std::move(task)); }

    std::size_t pending() const { return tasks_.size(); }
    // Runs the task at `index` of those still waiting.
    void run(std::size_t index) {
        Task task = std::move(tasks_.at(index));
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(index));
        task();
    }
    void runAll() {
        while (!tasks_.empty()) run(0);
    }

protected:
    void runAndWait(const Task& task) override { task(); }

private:
    std::string label_;
    const platform::Clock& clock_;
    std::vector<Task> tasks_;
};

}  // namespace quillmar::testing
