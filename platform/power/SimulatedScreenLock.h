#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/power/ScreenLock.h"

namespace quillmar::platform {

// A session lock kept in memory: it counts the lock requests, and the tests make it refuse, have
// no lock at all, or accept locks that no lock screen follows. The demo's lock under a private
// host root.
class SimulatedScreenLock final : public ScreenLock {
public:
    Result lockScreenImmediately() override;
    std::optional<std::string> unavailableReason() override;
    std::optional<bool> isLocked() override;

    void setUnavailable(std::optional<std::string> reason);
    // Whether an accepted lock puts the lock screen up (it does unless told otherwise).
    void setLockScreenShown(bool shown);
    // The lock screen comes up late, for a lock accepted earlier.
    void showLockScreen();
    // Lock requests are refused with `error` (nothing: accepted again).
    void setRefused(std::optional<std::string> error);

    int lockCount() const;     // accepted requests
    int requestCount() const;  // every request

private:
    mutable std::mutex mutex_;
    std::optional<std::string> unavailable_;
    std::optional<std::string> refused_;
    bool lockScreenShown_ = true;
    bool locked_ = false;
    int locks_ = 0;
    int requests_ = 0;
};

}  // namespace quillmar::platform
