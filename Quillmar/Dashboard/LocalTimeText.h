#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/core/Clock.h"

namespace quillmar::dashboard {

// Wall-clock times as the dashboard shows them: "HH:mm:ss", 24-hour, in the user's time zone.
// The zone is a function so that tests pin it.
class LocalTimeText {
public:
    using WallTime = platform::Clock::WallTime;
    // The time zone's offset from UTC at a given moment (it changes with summer time).
    using UtcOffset = std::function<std::chrono::seconds(WallTime)>;

    explicit LocalTimeText(UtcOffset offset) : offset_(std::move(offset)) {}

    // The process's time zone, as the C library reads it ("TZ", else the system's).
    static LocalTimeText systemTimeZone();
    static LocalTimeText fixedOffset(std::chrono::seconds offset);

    std::string clockTime(WallTime time) const;

private:
    UtcOffset offset_;
};

}  // namespace quillmar::dashboard
