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

class SMCControlling;

// Everything outside the charge limiter that it reads, writes, runs or waits for. The
// production set is built by `production()`; tests hand in fakes.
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
    std::function<SMCControlling*()> nativeSMC;  // the machine's SMC when no replacement is installed
    store::LogDatabase* eventLog = nullptr;
    AlertEnqueue enqueueLocalAlert;
    DelayedTask runAfter;                   // a global utility-priority queue
    std::function<bool()> virtualSMCSmoke;  // asked at every call
    platform::HostRoot hostRoot{"/"};
    uid_t trustedToolOwner = 0;  // owner the battery tool and its folders must have
    const platform::ConsoleLog* console = &platform::ConsoleLog::standard();

    bool isSmokeRun() const { return virtualSMCSmoke && virtualSMCSmoke(); }
};

}  // namespace quillmar::hardware
