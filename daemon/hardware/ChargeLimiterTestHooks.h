#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::hardware {

class SMCControlling;

// What the daemon's self-test replaces inside the charge limiter. The limiter owns one set,
// changed only under its operation lock and read by its parts during an operation; an empty
// field leaves the real behaviour in place.
struct ChargeLimiterTestHooks {
    using CommandRunner = std::function<bool(const std::string& executable, const std::vector<std::string>& arguments)>;
    using IndicatorWriter = std::function<bool(std::uint8_t code)>;
    using BatteryToolStateCheck = std::function<bool(bool chargingBlocked, bool safetyDrain)>;

    std::optional<std::string> batteryCommandOverride;  // the battery tool's path
    std::optional<std::string> consoleUserOverride;
    std::optional<std::string> userHomeOverride;
    CommandRunner commandRunnerOverride;                // replaces every process launch
    IndicatorWriter chargeIndicatorWriterOverride;      // replaces the indicator write
    BatteryToolStateCheck batteryCLIStateOverride;      // replaces the tool path's state check
    bool forceBatteryCLIPathForTesting = false;         // the tool path even with a replacement SMC
    std::optional<bool> batteryControlSupportOverride;  // replaces the support check
    std::shared_ptr<SMCControlling> smcOverride;        // the limiter's SMC instead of the machine's
};

}  // namespace quillmar::hardware
