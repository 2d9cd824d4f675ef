/*
 * Renders times and numbers as text for logs, with UTC and the shortest round-trip digits so that
 * the output does not depend on the machine's settings.
 */
#include "Quillmar/ControlCore/LogFormatting.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace quillmar::controlcore::LogFormatting {

std::string dateDescription(platform::Clock::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 40> text{};
    // The text takes 25 characters for a four-digit year; strftime() returns 0 if the buffer is
    // too small, which gives an empty string.
    const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S +0000", &utc);
    return std::string(text.data(), length);
}

std::string decimalDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    std::string result(text.data(), error == std::errc() ? end : text.data());
    // 35 comes out as "35" and gains ".0"; "1e+16" already has an exponent and stays.
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

}  // namespace quillmar::controlcore::LogFormatting
