/*
 * Judges how fresh the hardware's last answer is. The caller passes the current time in, so every
 * judgement made with the same time agrees.
 */
#include "shared/DaemonLink/HardwareAnswer.h"

#include <algorithm>
#include <cmath>

namespace quillmar::shared {

HardwareAnswer HardwareAnswer::of(std::optional<bool> reachable, std::optional<double> answeredAtSecondsSince1970) {
    HardwareAnswer answer;
    answer.reachable = reachable;
    // Converting NaN or infinity to an integral tick count would be undefined.
    if (answeredAtSecondsSince1970 && std::isfinite(*answeredAtSecondsSince1970))
        answer.answeredAt = platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(*answeredAtSecondsSince1970)));
    return answer;
}

bool HardwareAnswer::answersAt(platform::Clock::WallTime now) const {
    // An absent flag is not equal to false, so it passes on to the age test.
    if (reachable == false) return false;
    // An age of exactly five seconds still counts as fresh.
    return !answeredAt || now - *answeredAt <= kReadingsGoStale;
}

std::optional<std::chrono::seconds> HardwareAnswer::ageAt(platform::Clock::WallTime now) const {
    if (!answeredAt) return std::nullopt;
    // A wall clock set back can put the answer ahead of now; that age becomes zero.
    return std::max(std::chrono::duration_cast<std::chrono::seconds>(now - *answeredAt), std::chrono::seconds(0));
}

std::optional<platform::Clock::WallTime> HardwareAnswer::staleAt() const {
    if (!answeredAt) return std::nullopt;
    return *answeredAt + kReadingsGoStale;
}

}  // namespace quillmar::shared
