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

}  // namespace quillmar::policy
