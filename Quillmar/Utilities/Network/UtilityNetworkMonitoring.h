#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Network/UtilityConnectionDropLog.h"
#include "Quillmar/Utilities/Network/UtilityNetworkState.h"
#include "Quillmar/Utilities/Network/UtilityPeripheralBattery.h"

namespace quillmar::utilities::network {

// The network watch behind the connection-drop log, as the workbench starts and stops it.
// Both calls run the monitor's work on its own queue and are safe to repeat.
class UtilityNetworkMonitoring {
public:
    using DidChange =
        std::function<void(UtilityNetworkState state, const UtilityConnectionDropRecorder& recorder, bool saved)>;

    virtual ~UtilityNetworkMonitoring() = default;

    // Starts watching the network path and the periodic reachability probe; nothing when
    // already started.
    virtual void start() = 0;
    // Stops both; safe when not started.
    virtual void stop() = 0;
    // Called on the main queue with the new state, a copy of the log and whether it was saved.
    virtual void setDidChange(DidChange handler) = 0;
};

// The low-battery watch of the peripherals the user picked, as the workbench drives it. The
// calls only hand their work to the monitor's own queue.
class UtilityPeripheralBatteryMonitoring {
public:
    using OnLowBattery = std::function<void(const std::vector<UtilityPeripheralBattery>&)>;

    virtual ~UtilityPeripheralBatteryMonitoring() = default;

    virtual void start(std::set<std::string> selectedIDs) = 0;
    virtual void updateSelectedIDs(std::set<std::string> selectedIDs) = 0;
    virtual void stop() = 0;
    // Main thread only; called there with the non-empty list of devices that newly need a warning.
    virtual void setOnLowBattery(OnLowBattery handler) = 0;
};

}  // namespace quillmar::utilities::network
