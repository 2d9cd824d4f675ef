#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/core/ProcessRunner.h"
#include "platform/sysinfo/Sysctl.h"
#include "shared/DaemonLink/HardwareProfile.h"

namespace quillmar::controlcore {

// A profile the app works out by itself (sysctl, the power-management tool, the SMC fan
// count), shown while the daemon's profile has not arrived.
class HardwareDetector {
public:
    struct Sources {
        // One read-only SMC key ("FNum"); absent when it cannot be read.
        std::function<std::optional<double>(const std::string& key)> smcValue;
        platform::Sysctl& sysctl;
        platform::ProcessRunner& processRunner;
        // Whether there is a battery, read in this process; absent: `pmset` tells.
        std::function<bool()> hasBattery = nullptr;
    };

    static shared::HardwareProfile detect(const Sources& sources);

private:
    static std::string hwModelIdentifier(platform::Sysctl& sysctl);
    static bool hasBattery(platform::ProcessRunner& runner, const std::string& modelIdentifier);
    static std::optional<std::string> processorName(platform::Sysctl& sysctl);
};

}  // namespace quillmar::controlcore
