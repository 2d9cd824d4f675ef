#pragma once

#include <string>

#include "platform/core/Clock.h"

namespace quillmar::controlcore {

// How the app's console and log lines render values.
namespace LogFormatting {

// "2025-05-01 09:30:00 +0000": date, time and UTC offset, in UTC.
std::string dateDescription(platform::Clock::WallTime time);
// The shortest text that reads back as the same number, with ".0" on whole numbers
// ("35.0", "92.4", "1e+16"); "nan", "inf" and "-inf" for the others.
std::string decimalDescription(double value);
inline const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace LogFormatting
}  // namespace quillmar::controlcore
