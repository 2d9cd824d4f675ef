#pragma once

#include <chrono>
#include <cmath>

#include "platform/core/Clock.h"

namespace quillmar::utilities::input {

// The keyboard-cleaning lockout as the workbench shows it: counting down to its start, locked
// until its end, or idle.
struct UtilityKeyboardCleaningState {
    enum class Phase { preparing, active, idle };

    Phase phase = Phase::idle;
    platform::Clock::WallTime instant{};  // the start while preparing, the end while active

    static UtilityKeyboardCleaningState preparing(platform::Clock::WallTime begins) {
        return {Phase::preparing, begins};
    }
    static UtilityKeyboardCleaningState active(platform::Clock::WallTime ends) { return {Phase::active, ends}; }
    static UtilityKeyboardCleaningState idle() { return {}; }

    bool operator==(const UtilityKeyboardCleaningState&) const = default;

    // Whole seconds until the carried instant, rounded up, never below 0; 0 when idle.
    long remainingSeconds(platform::Clock::WallTime at) const {
        if (phase == Phase::idle) return 0;
        const double seconds = std::chrono::duration<double>(instant - at).count();
        return seconds <= 0 ? 0 : static_cast<long>(std::ceil(seconds));
    }
};

}  // namespace quillmar::utilities::input
