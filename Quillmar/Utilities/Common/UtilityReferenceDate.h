#pragma once

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/core/Clock.h"

namespace quillmar::utilities {

// The utilities' stored dates count seconds (with a fraction) from 2001-01-01T00:00:00 UTC.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

inline double referenceSeconds(platform::Clock::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

// Nothing for a number that names no representable date (not finite, out of range).
inline std::optional<platform::Clock::WallTime> fromReferenceSeconds(double seconds) {
    const double unix = seconds + kReferenceDateUnixSeconds;
    if (!std::isfinite(unix) || std::fabs(unix) > 1.0e11) return std::nullopt;
    // Whole microseconds, so that a date read back equals the one written.
    const auto micros = std::chrono::microseconds(std::llround(unix * 1.0e6));
    return platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(micros));
}

}  // namespace quillmar::utilities
