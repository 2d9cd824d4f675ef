#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ConsoleLog.h"
#include "platform/core/HostRoot.h"
#include "platform/network/PeripheralBatteries.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::platform::network {

// The battery monitor's backends for one program. At the host root "/": UPower's devices then
// the kernel's power supplies (alone where UPower is not running), UPower's word of their
// changes, and logind's sleep notices.
// Under a private host root (the demo): the simulations, which the demo may drive. Made on the
// main thread, where the sleep notices are delivered.
struct PeripheralBatteryBackends {
    std::unique_ptr<PeripheralBatterySource> batteries;
    std::unique_ptr<PeripheralBatteryChanges> changes;
    std::unique_ptr<SystemSleepNotices> sleepNotices;

    // What `batteries` reads, for the real backends.
    std::vector<std::unique_ptr<PeripheralBatterySource>> sources;
    // Set only for the simulations.
    SimulatedPeripheralBatteries* simulatedBatteries = nullptr;
    PeripheralBatteryChangeFanOut* simulatedChanges = nullptr;
    SleepNoticeFanOut* simulatedSleep = nullptr;
};

struct PeripheralBatteryBackendOptions {
    std::optional<std::string> systemBusAddress{};  // where UPower and logind answer, when not the system bus
};

PeripheralBatteryBackends makePeripheralBatteryBackends(const HostRoot& root, const ConsoleLog& console,
                                                        const PeripheralBatteryBackendOptions& options);

}  // namespace quillmar::platform::network
