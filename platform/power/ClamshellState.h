#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// Whether the Mac's lid is closed, as power management sees it ("AppleClamshellState").
// Reading may wait on the session's services, so callers keep it off the interface's thread.
// Safe to call from any thread.
class ClamshellState {
public:
    virtual ~ClamshellState() = default;

    // Nothing when the state cannot be read (no such service, or no answer).
    virtual std::optional<bool> readClamshellClosed() = 0;
    // Why the lid cannot be read in this session; nothing when it can.
    virtual std::optional<std::string> unavailableReason() = 0;
};

}  // namespace quillmar::platform
