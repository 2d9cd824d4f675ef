/*
 * Answers lid readings from memory: each read is counted first, then comes back empty while an
 * unavailability reason is set or the lid is unreadable, and otherwise gives the closed flag.
 */
#include "platform/power/SimulatedClamshellState.h"

namespace quillmar::platform {

std::optional<bool> SimulatedClamshellState::readClamshellClosed() {
    ++reads_;
    {
        std::lock_guard lock(mutex_);
        if (unavailable_) return std::nullopt;
    }
    if (!readable_) return std::nullopt;
    return closed_.load();
}

std::optional<std::string> SimulatedClamshellState::unavailableReason() {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

void SimulatedClamshellState::setUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    unavailable_ = std::move(reason);
}

}  // namespace quillmar::platform
