/*
 * Takes over the network and battery backends, assembles the network's parts on top of them and
 * offers those parts as a workbench area.
 */
#include "Quillmar/Utilities/Network/Module/NetworkModule.h"

#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"

namespace quillmar::utilities::network {

// The parameters have the members' names and are already moved from when the parts are assembled,
// so `this->` is needed to reach the filled members. Members are initialised in the order the
// header declares them: both backends must stay declared before `parts`.
NetworkModule::NetworkModule(const workbench::WorkbenchModuleNeeds& needs, const platform::ConsoleLog& console,
                             platform::network::NetworkBackends backends,
                             platform::network::PeripheralBatteryBackends batteryBackends)
    : backends(std::move(backends)),
      batteryBackends(std::move(batteryBackends)),
      parts(assembleUtilityNetwork({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .clock = needs.clock,
          .console = console,
          .root = needs.root,
          .defaults = needs.defaults,
          .backends = this->backends,
          .batteries = *this->batteryBackends.batteries,
          .sleepNotices = *this->batteryBackends.sleepNotices,
          .batteryChanges = this->batteryBackends.changes.get(),
      })) {}

workbench::WorkbenchAreaEntry NetworkModule::area(workbench::WorkbenchAlertNotifications& notifications) {
    return {NetworkWorkbenchArea::start,
            NetworkWorkbenchArea::maker(*parts.monitor, *parts.batteryMonitor, *parts.batteryController, *parts.nas,
                                        notifications)};
}

}  // namespace quillmar::utilities::network
