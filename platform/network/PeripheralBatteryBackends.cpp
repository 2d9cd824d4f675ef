/*
 * Builds the battery monitor's sources, change notices and sleep notices, simulated or real
 * depending on the host root. For the real ones, two sources are made, stored in the struct that
 * owns them, and read through a combined source that holds plain pointers to both. The order of
 * that pointer list is the order of the entries.
 */
#include "platform/network/PeripheralBatteryBackends.h"

#include "platform/network/UPowerPeripheralBatteries.h"
#include "platform/power/LogindSystemSleepNotices.h"

namespace quillmar::platform::network {

PeripheralBatteryBackends makePeripheralBatteryBackends(const HostRoot& root, const ConsoleLog& console,
                                                        const PeripheralBatteryBackendOptions& options) {
    PeripheralBatteryBackends backends;
    if (root.root() != "/") {
        auto batteries = std::make_unique<SimulatedPeripheralBatteries>();
        batteries->setEntries({{{{"BatteryPercent", 64},
                                 {"Product", "Magic Mouse"},
                                 {"VendorID", 76},
                                 {"ProductID", 617},
                                 {"SerialNumber", "demo-mouse"}},
                                1}});
        // The plain pointers are taken before each move and stay valid while the struct holds the
        // objects.
        backends.simulatedBatteries = batteries.get();
        backends.batteries = std::move(batteries);
        auto changes = std::make_unique<PeripheralBatteryChangeFanOut>();
        backends.simulatedChanges = changes.get();
        backends.changes = std::move(changes);
        auto sleep = std::make_unique<SleepNoticeFanOut>();
        backends.simulatedSleep = sleep.get();
        backends.sleepNotices = std::move(sleep);
        return backends;
    }
    auto kernel = std::make_unique<PowerSupplyPeripheralBatteries>(root);
    std::vector<const PeripheralBatterySource*> order;
    // Nothing here waits on the bus: UPower is first asked by the monitor's own queue.
    auto upower = std::make_unique<UPowerPeripheralBatteries>(
        UPowerPeripheralBatteries::Options{.busAddress = options.systemBusAddress, .console = &console}, *kernel);
    order.push_back(upower.get());
    backends.sources.push_back(std::move(upower));
    order.push_back(kernel.get());
    backends.sources.push_back(std::move(kernel));
    // The combined source owns neither of the two, so `sources` has to be kept for as long as
    // `batteries` is read.
    backends.batteries = std::make_unique<CombinedPeripheralBatteries>(std::move(order));
    backends.changes =
        std::make_unique<UPowerBatteryChanges>(UPowerBatteryChanges::Options{.busAddress = options.systemBusAddress});
    backends.sleepNotices = std::make_unique<LogindSystemSleepNotices>(
        LogindSystemSleepNotices::Options{.busAddress = options.systemBusAddress});
    return backends;
}

}  // namespace quillmar::platform::network
