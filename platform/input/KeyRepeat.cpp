/*
 * Keeps key repeat and press-and-hold settings in memory, with switches that make reads or writes
 * misbehave. Key repeat values are stored per service and key, and its methods here lock one mutex
 * around them.
 */
#include "platform/input/KeyRepeat.h"

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {

std::optional<std::int64_t> SimulatedKeyRepeat::read(std::uint64_t service, const std::string& key) {
    BlockingCall blocking{"key repeat read", key};
    std::lock_guard lock(mutex_);
    const auto found = values_.find(slot(service, key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// Accepted values are rounded to the nearest multiple of resolution_: with a resolution of 10, 34
// is stored as 30 and 37 as 40.
bool SimulatedKeyRepeat::write(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) {
    BlockingCall blocking{"key repeat write", key};
    std::lock_guard lock(mutex_);
    const auto found = values_.find(slot(service, key));
    // A write never creates an entry; set() must have done so. Refused writes are not counted.
    if (refuse_ || found == values_.end()) return false;
    ++writes_;
    // After setWritesLandAs(5, 2), the next two accepted writes store 5 yet report success; the
    // third stores its own value again.
    if (landAs_ && landCount_ > 0) {
        found->second = *landAs_;
        if (--landCount_ == 0) landAs_.reset();
        return true;
    }
    // Stored in the backend's steps, as a real one would.
    found->second = (nanoseconds + resolution_ / 2) / resolution_ * resolution_;
    return true;
}

void SimulatedKeyRepeat::set(std::uint64_t service, const std::string& key, std::int64_t nanoseconds) {
    std::lock_guard lock(mutex_);
    values_[slot(service, key)] = nanoseconds;
}

void SimulatedKeyRepeat::remove(std::uint64_t service, const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(slot(service, key));
}

void SimulatedKeyRepeat::setWritesLandAs(std::int64_t value, int count) {
    std::lock_guard lock(mutex_);
    landAs_ = value;
    landCount_ = count;
}

std::optional<bool> SimulatedPressHold::read() {
    BlockingCall blocking{"press-and-hold read"};
    // Throwing keeps a failed read apart from an unset value, which comes back as nullopt.
    if (failReads_) throw std::runtime_error("preferences could not be synchronised");
    return value_;
}

bool SimulatedPressHold::write(std::optional<bool> value) {
    BlockingCall blocking{"press-and-hold write"};
    if (refuse_) return false;
    value_ = value;
    return true;
}

}  // namespace quillmar::platform
