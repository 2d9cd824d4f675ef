#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// A reading taken at most once per `maximumAge` and shared by every caller meanwhile; safe
// from any thread. For a figure that moves slowly but costs an outside tool to read, asked
// by many callers at once: a caller that comes while it is read waits for that reading
// instead of starting one of its own.
template <class T>
class RecentReading {
public:
    RecentReading(std::function<T()> read, const Clock& clock, Clock::Duration maximumAge)
        : read_(std::move(read)), clock_(clock), maximumAge_(maximumAge) {}

    T operator()() {
        std::lock_guard guard(lock_);
        const auto now = clock_.uptime();
        if (!value_ || now < takenAt_ || now - takenAt_ >= maximumAge_) {
            value_ = read_();
            takenAt_ = now;
        }
        return *value_;
    }

private:
    const std::function<T()> read_;
    const Clock& clock_;
    const Clock::Duration maximumAge_;
    std::mutex lock_;
    std::optional<T> value_;
    Clock::Duration takenAt_{};
};

}  // namespace quillmar::platform
