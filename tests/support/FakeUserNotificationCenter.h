#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications/UserNotificationCenter.h"
#include "tests/support/RecordedRequests.h"

namespace quillmar::testing {

// Records every request. Answers at once with `nextError` (accepted when empty), or, with
// `holdCompletions` set, keeps the completions until completeNext() answers them in order.
class FakeUserNotificationCenter final : public platform::UserNotificationCenter {
public:
    void add(const platform::UserNotificationRequest& request, Completion completion) override {
        std::unique_lock lock(mutex_);
        requests_.add(request);
        if (holdCompletions) {
            held_.push_back(std::move(completion));
            return;
        }
        const auto error = nextError;
        lock.unlock();
        if (completion) completion(error);
    }

    // Answers the oldest held request; false when none is held.
    bool completeNext(std::optional<std::string> error = std::nullopt) {
        std::unique_lock lock(mutex_);
        if (held_.empty()) return false;
        auto completion = std::move(held_.front());
        held_.pop_front();
        lock.unlock();
        if (completion) completion(error);
        return true;
    }

    std::vector<platform::UserNotificationRequest> requests() const { return requests_.all(); }
    std::size_t count() const { return requests_.count(); }

    bool holdCompletions = false;
    std::optional<std::string> nextError;

private:
    mutable std::mutex mutex_;
    // Added under mutex_, so completeNext() after a request is seen finds its completion held.
    RecordedRequests<platform::UserNotificationRequest> requests_;
    std::deque<Completion> held_;
};

}  // namespace quillmar::testing
