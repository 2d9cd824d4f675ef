#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/power/ClamshellState.h"

namespace quillmar::platform {

class DBusService;

// The lid as systemd-logind reports it (its manager's "LidClosed" property on the system bus).
// Where logind is not on the bus, the lid cannot be read.
class LogindClamshellState final : public ClamshellState {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus (tests)
        std::chrono::milliseconds timeout{1000};
    };

    explicit LogindClamshellState(Options options);
    ~LogindClamshellState() override;

    std::optional<bool> readClamshellClosed() override;
    std::optional<std::string> unavailableReason() override;

private:
    std::unique_ptr<DBusService> logind_;
};

}  // namespace quillmar::platform
