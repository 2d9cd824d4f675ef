#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/Clock.h"

namespace quillmar::service {

// A reading taken at most once per `maximumAge` and shared by every caller meanwhile; safe
// from any thread. For a figure that moves slowly but costs an outside tool to read, asked
// by many clients at once: they wait for one run instead of queueing one each.
template <class T>
class RecentReading {
public:
    RecentReading(std::function<T()> read, const platform::Clock& clock, platform::Clock::Duration maximumAge)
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
    const platform::Clock& clock_;
    const platform::Clock::Duration maximumAge_;
    std::mutex lock_;
    std::optional<T> value_;
    platform::Clock::Duration takenAt_{};
};

}  // namespace quillmar::service
