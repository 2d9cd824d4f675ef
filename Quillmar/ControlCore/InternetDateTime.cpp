/*
 * Writes and reads UTC timestamps at fixed character positions, independent of locale and time
 * zone settings. parse() checks the layout first, then the ranges, and last subtracts the zone
 * offset to arrive at UTC. Text that fails a check gives nullopt, not a partly read time.
 */
#include "Quillmar/ControlCore/InternetDateTime.h"

#include <chrono>
#include <cstdio>

namespace quillmar::controlcore::InternetDateTime {
namespace {

using namespace std::chrono;

// On failure value may hold a partial number, so it counts just when the result is true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string format(platform::Clock::WallTime time) {
    // floor() also rounds down before 1970, where a plain cast would round towards zero and give a
    // later second.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buffer;
}

std::optional<platform::Clock::WallTime> parse(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The length check comes first because the separators are indexed directly; 20 characters is
    // the shortest form, ending in "Z".
    if (text.size() < 20 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
        return std::nullopt;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // ok() knows month lengths and leap years, so 2025-02-30 fails. A leap second written as 60
    // fails too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

    std::chrono::seconds offset(0);
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int zh, zm;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !digits(zone, 1, 2, zh) ||
            !digits(zone, 4, 2, zm) || zh > 23 || zm > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-00:30" is -1800 seconds.
        offset = std::chrono::seconds((zh * 3600 + zm * 60) * (zone[0] == '+' ? 1 : -1));
    }
    const sys_seconds local = sys_days(date) + hours(h) + minutes(mi) + std::chrono::seconds(s);
    // Local time is ahead of UTC by the offset, so 10:15:00+02:00 becomes 08:15:00Z.
    return platform::Clock::WallTime(local - offset);
}

}  // namespace quillmar::controlcore::InternetDateTime
