#pragma once

#include <string>

namespace quillmar::recovery {

// The outcome of one recovery action; `message` is the Korean text the result dialog shows.
struct RecoveryResult {
    bool ok = false;
    std::string message;

    bool operator==(const RecoveryResult&) const = default;
};

}  // namespace quillmar::recovery
