#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// Locks the user's session at once, as the system's lock screen does. Locking may wait on the
// session's services, so callers keep it off the interface's thread. Safe to call from any
// thread.
class ScreenLock {
public:
    struct Result {
        enum class Status {
            locked,       // the session accepted the lock request
            refused,      // the service refused or did not answer
            unavailable,  // the session offers no way to lock
        };
        Status status = Status::unavailable;
        std::string error{};  // why not, when not locked

        bool locked() const { return status == Status::locked; }
    };

    virtual ~ScreenLock() = default;

    // Asks for the lock. Accepted is not yet locked: a session without a running screen locker
    // accepts the request and shows nothing.
    virtual Result lockScreenImmediately() = 0;
    // Why this session cannot be locked; nothing when it can.
    virtual std::optional<std::string> unavailableReason() = 0;
    // Whether the session's lock screen is up, as the session itself says; absent when nothing
    // can tell.
    virtual std::optional<bool> isLocked() = 0;
};

}  // namespace quillmar::platform
