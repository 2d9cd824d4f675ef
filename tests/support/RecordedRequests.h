#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace quillmar::testing {

// What a fake was asked, in order, as any thread records it; a test reads a copy.
template <class Request>
class RecordedRequests {
public:
    void add(Request request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<Request> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace quillmar::testing
