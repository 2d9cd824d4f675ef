#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/power/PowerAssertions.h"

namespace quillmar::platform {

// Power-management assertions kept in memory: what the tests look at and what the demo holds
// under a private host root. Every create succeeds unless the simulation is told otherwise.
class SimulatedPowerAssertions final : public PowerAssertions {
public:
    struct Held {
        PowerAssertionID id = 0;
        PowerAssertionType type = PowerAssertionType::preventSystemSleep;
        std::string name{};
    };

    PowerAssertionResult create(PowerAssertionType type, const std::string& name) override;
    void release(PowerAssertionID id) override;
    std::optional<std::string> unavailableReason(PowerAssertionType type) override;

    // The session has no power-management service (nothing: it has).
    void setUnavailable(std::optional<std::string> reason);
    // Creates of `type` are refused with `error` (nothing: accepted again).
    void setRefused(PowerAssertionType type, std::optional<std::string> error);

    std::vector<Held> held() const;
    std::size_t heldCount(PowerAssertionType type) const;
    std::size_t heldCount(PowerAssertionType type, const std::string& name) const;
    // Every call in order: "create <type> <name> -> <id>", "create <type> <name> refused",
    // "release <id>".
    std::vector<std::string> journal() const;

private:
    mutable std::mutex mutex_;
    std::map<PowerAssertionID, Held> held_;
    PowerAssertionID lastID_ = 0;
    std::optional<std::string> unavailable_{};
    std::map<PowerAssertionType, std::string> refused_;
    std::vector<std::string> journal_;
};

}  // namespace quillmar::platform
