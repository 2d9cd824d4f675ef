#pragma once

#include <optional>

namespace quillmar::hardware {

// One attempt to put charging back under the operating system's control.
struct SafetyRestoreResult {
    bool commandOK = false;                   // the restore commands or writes succeeded
    bool physicalStateVerified = false;       // charging on and adapter discharge off read back within 1 s
    bool chargeIndicatorWriteOK = false;      // the system colour was set after the verification
    std::optional<bool> batteryLimitWriteOK;  // absent when no limit write was made

    bool isComplete() const { return commandOK && physicalStateVerified && chargeIndicatorWriteOK; }
};

}  // namespace quillmar::hardware
