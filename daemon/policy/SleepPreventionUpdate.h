#pragma once

#include <optional>

namespace quillmar::policy {

// One change of system-sleep prevention.
struct SleepPreventionUpdate {
    // Prevent system sleep.
    bool enabled = false;
    // Absent: the current cut-off stays.
    std::optional<int> batteryCutoffPercent = std::nullopt;
    // The user's own choice, stored as such; a runtime reconcile leaves the stored wish alone.
    bool persistUserIntent = false;
};

}  // namespace quillmar::policy
