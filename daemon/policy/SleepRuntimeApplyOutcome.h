#pragma once

#include <optional>
#include <string>

namespace quillmar::policy {

// What a sleep-prevention change did: whether the flag was written, what was asked, what is
// in force now and whether the low-battery hold is set.
struct SleepRuntimeApplyOutcome {
    bool applied = false;
    bool requestedEnabled = false;
    bool effectiveEnabled = false;
    bool lowBatteryVanillaActive = false;
    // Why the user's choice could not be saved; it is in force but will not survive a restart.
    std::optional<std::string> notSaved = std::nullopt;
};

}  // namespace quillmar::policy
