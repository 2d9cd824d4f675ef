#pragma once

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Network/UtilityNetworkAssembly.h"
#include "platform/core/ConsoleLog.h"
#include "platform/network/NetworkBackends.h"
#include "platform/network/PeripheralBatteryBackends.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The network area as the app builds it: network state, network volumes and the peripherals'
// batteries over the backends the factory makes. The batteries' sleep notices are also the
// equaliser's.
struct NetworkModule {
    NetworkModule(const AppWorkbenchServices& needs, const platform::ConsoleLog& console);
    // Low batteries are told through `notifications`, which outlives the area.
    workbench::WorkbenchAreaMaker area(workbench::WorkbenchAlertNotifications& notifications);

    platform::network::NetworkBackends backends;
    platform::network::PeripheralBatteryBackends batteryBackends;
    network::UtilityNetworkParts parts;
};

}  // namespace quillmar::utilities::app
