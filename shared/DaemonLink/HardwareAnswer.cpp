#include "shared/DaemonLink/HardwareAnswer.h"

#include <cmath>

namespace quillmar::shared {

std::optional<platform::Clock::WallTime> HardwareAnswer::time(std::optional<double> secondsSince1970) {
    if (!secondsSince1970 || !std::isfinite(*secondsSince1970)) return std::nullopt;
    return platform::Clock::WallTime(
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(*secondsSince1970)));
}

}  // namespace quillmar::shared
