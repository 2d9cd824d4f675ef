#pragma once

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Network/UtilityNetworkAssembly.h"
#include "Quillmar/Utilities/Network/Views/NetworkDetailSections.h"
#include "platform/core/ConsoleLog.h"
#include "platform/network/NetworkBackends.h"
#include "platform/network/PeripheralBatteryBackends.h"

namespace quillmar::utilities::network {

// The network area as the app builds it: network state, network volumes and the peripherals'
// batteries over the backends it is handed. The batteries' sleep notices are also the
// equaliser's.
struct NetworkModule {
    NetworkModule(const workbench::WorkbenchModuleNeeds& needs, const platform::ConsoleLog& console,
                  platform::network::NetworkBackends backends,
                  platform::network::PeripheralBatteryBackends batteryBackends);
    // Low batteries are told through `notifications`, which outlives the area.
    workbench::WorkbenchAreaEntry area(workbench::WorkbenchAlertNotifications& notifications);

    platform::network::NetworkBackends backends;
    platform::network::PeripheralBatteryBackends batteryBackends;
    UtilityNetworkParts parts;
    // The network's sheets on the workbench pages.
    views::NetworkWorkbenchViews cards;
};

}  // namespace quillmar::utilities::network
