#include "Quillmar/Utilities/Network/Module/NetworkModule.h"

#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Network/NetworkWorkbenchArea.h"

namespace quillmar::utilities::app {

NetworkModule::NetworkModule(const AppWorkbenchServices& needs, const platform::ConsoleLog& console)
    : backends(needs.backends.network(console)),
      batteryBackends(needs.backends.batteries(console)),
      parts(network::assembleUtilityNetwork({
          .queues = needs.queues,
          .mainQueue = needs.mainQueue,
          .clock = needs.clock,
          .console = console,
          .root = needs.backends.root(),
          .defaults = needs.defaults,
          .backends = backends,
          .batteries = *batteryBackends.batteries,
          .sleepNotices = *batteryBackends.sleepNotices,
      })) {}

workbench::WorkbenchAreaMaker NetworkModule::area(workbench::WorkbenchAlertNotifications& notifications) {
    return network::NetworkWorkbenchArea::maker(*parts.monitor, *parts.batteryMonitor, *parts.batteryController,
                                                *parts.nas, notifications);
}

}  // namespace quillmar::utilities::app
