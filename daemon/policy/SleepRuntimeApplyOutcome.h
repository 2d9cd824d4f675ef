#pragma once

namespace quillmar::policy {

// What a sleep-prevention change did: whether the flag was written, what was asked, what is
// in force now and whether the low-battery hold is set.
struct SleepRuntimeApplyOutcome {
    bool applied = false;
    bool requestedEnabled = false;
    bool effectiveEnabled = false;
    bool lowBatteryVanillaActive = false;
};

}  // namespace quillmar::policy
