#pragma once

#include <cstdint>
#include <mutex>

namespace quillmar::utilities::input {

// Hands out request generations, so that the late completion of a request that a newer one
// (or an invalidation) has overtaken can tell and drop its result. Safe from any thread.
class UtilityLatestRequestGate {
public:
    std::uint64_t beginRequest() {
        std::lock_guard lock(lock_);
        return ++generation_;  // unsigned: wraps around
    }
    bool isCurrent(std::uint64_t generation) const {
        std::lock_guard lock(lock_);
        return generation == generation_;
    }
    void invalidate() {
        std::lock_guard lock(lock_);
        ++generation_;
    }

private:
    mutable std::mutex lock_;
    std::uint64_t generation_ = 0;
};

}  // namespace quillmar::utilities::input
