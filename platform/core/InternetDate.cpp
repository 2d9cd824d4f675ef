/*
 * Turns wall-clock times into fixed-width UTC text and back, keeping no state between calls.
 * Formatting floors to whole seconds and splits them in UTC. Parsing reads each field at its fixed
 * position, checks its range, then subtracts the zone's offset to reach UTC; text that breaks a
 * rule gives nullopt.
 */
#include "platform/core/InternetDate.h"

#include <cstdio>
#include <ctime>

namespace quillmar::platform {

namespace {

// Takes digits only, so a sign or space fails; `value` may hold a partial number after a failure.
bool readNumber(std::string_view text, std::size_t at, std::size_t digits, int& value) {
    if (at + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::string InternetDate::format(Clock::WallTime time) {
    // Floor, so that a time just before a full second never reads as the next one.
    auto sinceEpoch = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
    auto seconds = static_cast<std::time_t>(sinceEpoch.count());
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // Six ints of up to 11 characters, six literal characters and the closing zero need at most 73
    // bytes.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::optional<Clock::WallTime> InternetDate::parse(std::string_view text) {
    int year, month, day, hour, minute, second;
    // Nineteen characters of date and time plus at least one of zone, so the fixed indexes below
    // stay inside the text.
    if (text.size() < 20) return std::nullopt;
    if (!readNumber(text, 0, 4, year) || text[4] != '-' || !readNumber(text, 5, 2, month) || text[7] != '-' ||
        !readNumber(text, 8, 2, day) || text[10] != 'T' || !readNumber(text, 11, 2, hour) || text[13] != ':' ||
        !readNumber(text, 14, 2, minute) || text[16] != ':' || !readNumber(text, 17, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth indexes its table with it. Second 60, a leap second,
    // is refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    int offsetSeconds = 0;
    std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int zoneHours, zoneMinutes;
        if (!readNumber(zone, 1, 2, zoneHours) || !readNumber(zone, 4, 2, zoneMinutes) || zoneHours > 23 ||
            zoneMinutes > 59)
            return std::nullopt;
        offsetSeconds = (zoneHours * 3600 + zoneMinutes * 60) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }

    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // "10:15:00+02:00" has an offset of 7200, which leaves 08:15:00 UTC. timegm ignores the local
    // time zone, unlike mktime.
    std::time_t utc = timegm(&parts) - offsetSeconds;
    return Clock::WallTime(std::chrono::seconds(utc));
}

}  // namespace quillmar::platform
