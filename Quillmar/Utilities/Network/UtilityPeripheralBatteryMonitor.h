#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Network/UtilityNetworkMonitoring.h"
#include "Quillmar/Utilities/Network/UtilityPeripheralBattery.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::utilities::network {

// Checks the peripherals the user picked at once on start, on wake, on a new selection, whenever
// the source says a battery changed and every 30 minutes (for the devices nothing tells of),
// pauses while the system sleeps, and tells one observer on the main queue which picked devices
// run low, at most once every 30 minutes each. The dates of the last
// warnings persist. Every field but the observer lives on the monitor's queue; the public
// calls only queue their work.
class UtilityPeripheralBatteryMonitor final : public UtilityPeripheralBatteryMonitoring {
public:
    static constexpr const char* lastAlertKey = "utility.peripheralBattery.lastAlert.v1";
    static constexpr platform::Clock::Duration checkInterval = std::chrono::seconds(1800);

    struct Environment {
        platform::DispatchQueue& queue;  // "com.quillmar.utility-peripheral-battery"; outlives the monitor
        platform::DispatchQueue& mainQueue;
        const platform::Clock& clock;
        platform::DefaultsStore& defaults;
        const UtilityPeripheralBatteryController& controller;
        platform::SystemSleepNotices& sleepNotices;
        // Word of a battery's change, where the source gives it; outlives the monitor.
        platform::network::PeripheralBatteryChanges* changes = nullptr;
    };

    // Reads the stored warning dates; undecodable ones count as none.
    explicit UtilityPeripheralBatteryMonitor(Environment environment);
    ~UtilityPeripheralBatteryMonitor() override;

    UtilityPeripheralBatteryMonitor(const UtilityPeripheralBatteryMonitor&) = delete;
    UtilityPeripheralBatteryMonitor& operator=(const UtilityPeripheralBatteryMonitor&) = delete;

    // Watches these devices; on a started monitor only checks again with them.
    void start(std::set<std::string> selectedIDs) override;
    // Replaces the selection and checks at once, started or not.
    void updateSelectedIDs(std::set<std::string> selectedIDs) override;
    // Ends the timer and the sleep observation; the selection and the dates stay.
    void stop() override;
    // Main thread only; called there with the non-empty list of devices that newly need a warning.
    void setOnLowBattery(OnLowBattery handler) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillmar::utilities::network
