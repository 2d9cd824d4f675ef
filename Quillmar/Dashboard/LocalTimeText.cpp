/*
 * Formats a moment as a clock time by adding the zone's offset for that moment and splitting what
 * remains of the day.
 */
#include "Quillmar/Dashboard/LocalTimeText.h"

#include <cstdio>
#include <ctime>

namespace quillmar::dashboard {

LocalTimeText LocalTimeText::systemTimeZone() {
    return LocalTimeText([](WallTime time) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
        const auto clockSeconds = static_cast<std::time_t>(seconds);
        std::tm local{};
        // A moment the C library cannot convert gets offset 0 and so reads as UTC.
        if (::localtime_r(&clockSeconds, &local) == nullptr) return std::chrono::seconds(0);
        return std::chrono::seconds(local.tm_gmtoff);
    });
}

LocalTimeText LocalTimeText::fixedOffset(std::chrono::seconds offset) {
    return LocalTimeText([offset](WallTime) { return offset; });
}

std::string LocalTimeText::clockTime(WallTime time) const {
    using std::chrono::seconds;
    // Floor, so that a moment just before a full second never reads as the next one.
    const auto local = std::chrono::floor<seconds>(time.time_since_epoch()) + (offset_ ? offset_(time) : seconds(0));
    constexpr long long kDay = 24 * 60 * 60;
    long long ofDay = local.count() % kDay;
    // The remainder keeps the sign of the count, so local times before 1970 come out negative: -1
    // becomes 86399, shown as 23:59:59.
    if (ofDay < 0) ofDay += kDay;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
    return text;
}

}  // namespace quillmar::dashboard
