#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// ISO 8601 internet date-times as the JSON records hold them: UTC, whole seconds,
// designator "Z" ("2026-03-01T08:15:00Z").
class InternetDate {
public:
    static std::string format(Clock::WallTime time);
    // Accepts "Z" or a "+hh:mm"/"-hh:mm" offset; no fractional seconds, no other forms.
    static std::optional<Clock::WallTime> parse(std::string_view text);
};

}  // namespace quillmar::platform
