#include "platform/smc/SMCFanRange.h"

#include <cmath>

namespace quillmar::platform {

std::optional<std::int64_t> SMCFanRange::wholeRPM(std::optional<double> value) {
    // Well inside what a 64-bit integer holds, and far above any fan.
    constexpr double kLargestCarried = 9.0e15;
    if (!value || !std::isfinite(*value) || std::abs(*value) >= kLargestCarried) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*value));
}

}  // namespace quillmar::platform
