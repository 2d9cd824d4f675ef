#pragma once

#include <optional>

namespace quillmar::policy {

// The system's sleep-disabled flag.
class SleepControl {
public:
    virtual ~SleepControl() = default;

    // Sets the flag; true when the read-back confirms it.
    virtual bool setSystemSleepDisabled(bool disabled) = 0;
    // Absent when it could not be read.
    virtual std::optional<bool> readSystemSleepDisabled() = 0;
};

// A release that failed on a machine whose sleep setting cannot be reached at all (no tool to
// ask), while nothing was held: nothing is left unreleased, so it is no failure.
inline bool releaseLeavesNothingHeld(bool released, bool heldBefore, const std::optional<bool>& readback) {
    return released || (!heldBefore && !readback);
}

}  // namespace quillmar::policy
