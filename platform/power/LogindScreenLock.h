#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/power/ScreenLock.h"

namespace quillmar::platform {

class DBusService;

// Locks this process's login session through systemd-logind on the system bus: the session's
// screen locker puts the lock screen up. The session is the one logind assigns the process,
// else the one named by XDG_SESSION_ID. Without logind, or outside any session, there is no
// way to lock. Whether the lock screen is up the session tells by logind's LockedHint, which
// the locker sets, or by the desktop's screen saver service answering that it is active.
class LogindScreenLock final : public ScreenLock {
public:
    struct Options {
        std::optional<std::string> busAddress{};         // a private bus instead of the system bus (tests)
        std::optional<std::string> sessionBusAddress{};  // the screen saver's, instead of the session bus
        pid_t pid = 0;                                   // whose session; 0 is this process
        std::optional<std::string> sessionID{};          // tried when the process has no session of its own
        std::chrono::milliseconds timeout{2000};
    };

    // The options of this process: its pid and its XDG_SESSION_ID.
    static Options processOptions();

    explicit LogindScreenLock(Options options);
    ~LogindScreenLock() override;

    Result lockScreenImmediately() override;
    std::optional<std::string> unavailableReason() override;
    std::optional<bool> isLocked() override;

private:
    struct Session {
        std::optional<std::string> path{};  // the session's object
        std::string error{};                // why there is none
    };
    Session findSession() const;

    const Options options_;
    std::unique_ptr<DBusService> logind_;
    std::unique_ptr<DBusService> screenSaver_;
};

}  // namespace quillmar::platform
