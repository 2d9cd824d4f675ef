#pragma once

#include <memory>
#include <string>

#include "Quillmar/Utilities/Network/UtilityNASController.h"
#include "Quillmar/Utilities/Network/UtilityNetworkMonitor.h"
#include "Quillmar/Utilities/Network/UtilityPeripheralBatteryMonitor.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/core/QueueFactory.h"
#include "platform/network/NetworkBackends.h"
#include "platform/network/PeripheralBatteries.h"
#include "platform/power/SystemSleepNotices.h"

namespace quillmar::utilities::network {

// What the network and peripherals area is built from; everything outlives its parts.
struct UtilityNetworkServices {
    platform::QueueFactory& queues;
    platform::DispatchQueue& mainQueue;
    const platform::Clock& clock;
    const platform::ConsoleLog& console;
    const platform::HostRoot& root;     // where the drop log lives
    platform::DefaultsStore& defaults;  // the probe's host, the battery warnings' dates
    platform::network::NetworkBackends& backends;
    const platform::network::PeripheralBatterySource& batteries;
    platform::SystemSleepNotices& sleepNotices;
    platform::network::PeripheralBatteryChanges* batteryChanges = nullptr;  // where the batteries tell
};

// The area's parts. The queues are declared first, so they go last.
struct UtilityNetworkParts {
    std::unique_ptr<platform::DispatchQueue> queue;         // "com.quillmar.utility-network"
    std::unique_ptr<platform::DispatchQueue> probeQueue;    // where the blocking probe waits
    std::unique_ptr<platform::DispatchQueue> batteryQueue;  // "com.quillmar.utility-peripheral-battery"
    std::unique_ptr<UtilityNASController> nas;
    std::unique_ptr<UtilityNetworkMonitor> monitor;
    std::unique_ptr<UtilityPeripheralBatteryController> batteryController;
    std::unique_ptr<UtilityPeripheralBatteryMonitor> batteryMonitor;
};

// The defaults key of the probe's host; while it is unset or not a plain host, the build's
// probe host is asked.
inline constexpr const char* kProbeHostKey = "utility.network.probeHost";
inline constexpr platform::Clock::Duration kProbeInterval = std::chrono::seconds(30);

// The probe host the build names.
std::string defaultProbeHost();
// The probe URL the settings name.
std::string configuredProbeURL(const platform::DefaultsStore& defaults);

UtilityNetworkParts assembleUtilityNetwork(const UtilityNetworkServices& services);

}  // namespace quillmar::utilities::network
