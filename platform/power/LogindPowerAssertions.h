#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display/DisplaySleepInhibitor.h"
#include "platform/power/PowerAssertions.h"

namespace quillmar::platform {

class DBusService;

// Power-management assertions as systemd-logind inhibitor locks on the system bus, in block
// mode: system sleep as a "sleep" lock together with the lid switch's (so closing the lid does
// not suspend the machine either), idle sleep as an "idle" lock. A lock lasts while its file
// descriptor is open; releasing closes it. Display sleep is the desktop session's to hold
// off, through the display-sleep inhibitor. Where logind is not on the bus, assertions are
// unavailable.
class LogindPowerAssertions final : public PowerAssertions {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
        std::string who = "Quillmar";             // the lock's owner, as logind lists it
        std::chrono::milliseconds timeout{2000};
    };

    LogindPowerAssertions(Options options, DisplaySleepInhibitor& display);
    // Releases whatever is still held.
    ~LogindPowerAssertions() override;

    PowerAssertionResult create(PowerAssertionType type, const std::string& name) override;
    void release(PowerAssertionID id) override;
    std::optional<std::string> unavailableReason(PowerAssertionType type) override;

private:
    struct Held {
        int fd = -1;                            // a logind lock
        std::optional<std::uint32_t> cookie{};  // a display-sleep inhibition
    };

    PowerAssertionResult inhibit(const std::string& what, const std::string& why);
    PowerAssertionResult keep(Held held);

    const Options options_;
    DisplaySleepInhibitor& display_;
    std::unique_ptr<DBusService> logind_;
    std::mutex mutex_;
    std::map<PowerAssertionID, Held> held_;
    PowerAssertionID lastID_ = 0;
};

}  // namespace quillmar::platform
