#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::platform {

// Keeps the desktop session from blanking or sleeping the display while an inhibition is
// held. Calls may wait on the session's services, so callers keep them off the interface's
// thread. Safe to call from any thread.
class DisplaySleepInhibitor {
public:
    struct Result {
        std::optional<std::uint32_t> cookie{};  // held until uninhibit(cookie)
        bool unavailable = false;               // the session has no such service
        std::string error{};                    // why not, when no cookie
    };

    virtual ~DisplaySleepInhibitor() = default;

    virtual Result inhibit(const std::string& reason) = 0;
    virtual void uninhibit(std::uint32_t cookie) = 0;
    // Why the display cannot be kept on in this session; nothing when it can.
    virtual std::optional<std::string> unavailableReason() = 0;
};

}  // namespace quillmar::platform
