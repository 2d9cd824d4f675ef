#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/hardware/BatteryStatusSource.h"
#include "daemon/hardware/ProcessSignaling.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::store {
class LogDatabase;
}

namespace quillmar::hardware {

// Everything outside the charge limiter that it reads, writes, runs or waits for, besides
// the machine's SMC. The daemon's composition root builds the production set; the self-test
// builds its own in its private folder, and tests hand in fakes.
struct ChargeLimiterEnvironment {
    using AlertEnqueue =
        std::function<bool(const std::string& kind, const std::string& severity, const std::string& title,
                           const std::string& message, const std::string& id)>;
    using DelayedTask = std::function<void(double delaySeconds, std::function<void()> task)>;

    std::shared_ptr<platform::DefaultsStore> defaults;  // root's defaults
    const platform::Clock* clock = nullptr;             // uptime for waits, dates for timers
    std::function<void(double seconds)> sleep;          // waits between polls and signals
    std::shared_ptr<platform::ProcessRunner> processRunner;
    std::shared_ptr<platform::ConsoleUser> consoleUser;
    std::shared_ptr<ProcessSignaling> processes;
    std::shared_ptr<BatteryStatusSource> batteryStatus;
    store::LogDatabase* eventLog = nullptr;
    AlertEnqueue enqueueLocalAlert;
    // A utility-priority queue for the read-back two seconds after a write; empty: none.
    DelayedTask runAfter;
    platform::HostRoot hostRoot{"/"};
    uid_t trustedToolOwner = 0;  // owner the battery tool and its folders must have
    // How long one run of the battery tool may take before it is ended and a retry is booked.
    double helperTimeoutSeconds = 2.0;
    const platform::ConsoleLog* console = &platform::ConsoleLog::standard();
};

}  // namespace quillmar::hardware
