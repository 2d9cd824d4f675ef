#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Clock.h"

namespace quillmar::controlcore {

// ISO 8601 internet date-times as the app's JSON records hold them: UTC, whole seconds,
// designator "Z" ("2025-01-31T08:15:00Z").
namespace InternetDateTime {

// Fractions of a second are dropped (rounded down).
std::string format(platform::Clock::WallTime time);
// Accepts "Z" or a "+hh:mm"/"-hh:mm" offset, whole seconds only.
std::optional<platform::Clock::WallTime> parse(std::string_view text);

}  // namespace InternetDateTime
}  // namespace quillmar::controlcore
