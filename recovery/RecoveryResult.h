#pragma once

#include <string>

namespace quillmar::recovery {

// The outcome of one recovery action; `message` is the Korean text the result dialog shows.
struct RecoveryResult {
    bool ok = false;
    std::string message;
    // Nothing was done and nothing is wrong: the service runs and is only busy, so it was left
    // as it is. Shown as information with its own title, not as a failure.
    bool heldBack = false;

    bool operator==(const RecoveryResult&) const = default;
};

}  // namespace quillmar::recovery
