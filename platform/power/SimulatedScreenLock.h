#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/power/ScreenLock.h"

namespace quillmar::platform {

// A session lock kept in memory: it counts the lock requests, and the tests make it refuse or
// have no lock at all. The demo's lock under a private host root.
class SimulatedScreenLock final : public ScreenLock {
public:
    Result lockScreenImmediately() override;
    std::optional<std::string> unavailableReason() override;

    void setUnavailable(std::optional<std::string> reason);
    // Lock requests are refused with `error` (nothing: accepted again).
    void setRefused(std::optional<std::string> error);

    int lockCount() const;     // accepted requests
    int requestCount() const;  // every request

private:
    mutable std::mutex mutex_;
    std::optional<std::string> unavailable_;
    std::optional<std::string> refused_;
    int locks_ = 0;
    int requests_ = 0;
};

}  // namespace quillmar::platform
