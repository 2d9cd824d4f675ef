#pragma once

namespace quillmar::policy {

// The outcome of restoring the persisted debug lease at start-up. The numbers are the ones
// the start-up code compares.
enum class PersistedDebugRestoreResult : int {
    none = 0,      // nothing restored: normal start-up
    restored = 1,  // a live debug owner kept its lease
    unsafe = 2,    // the persisted lease was not resolved safely; the gate is fenced
};

}  // namespace quillmar::policy
