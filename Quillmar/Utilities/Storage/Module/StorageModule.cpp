#include "Quillmar/Utilities/Storage/Module/StorageModule.h"

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"
#include "Quillmar/Utilities/App/WorkbenchBackendFactory.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"
#include "platform/core/QueueFactory.h"

namespace quillmar::utilities::app {

StorageModule::StorageModule(const AppWorkbenchServices& needs)
    : backends(needs.backends.storage()),
      parts(storage::assembleStorage({
          .volumes = *backends.volumes,
          .devices = *backends.devices,
          .runner = needs.runner,
          .clock = needs.clock,
      })),
      probeQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-probe")),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-benchmark")),
      diskModels(storage::assembleDiskModels(parts,
                                             {
                                                 .mainQueue = needs.mainQueue,
                                                 .probeQueue = *probeQueue,
                                                 .workQueue = *workQueue,
                                                 .defaults = needs.defaults,
                                                 .clock = needs.clock,
                                                 .localizer = needs.kit.localizer,
                                                 .selectedLanguage = [&kit = needs.kit] { return kit.language(); },
                                             })),
      disks{*diskModels.diskModel, diskModels.makeBenchmarkModel, needs.openAddress} {}

workbench::WorkbenchAreaMaker StorageModule::area() {
    return storage::StorageWorkbenchArea::maker(*parts.controller);
}

void StorageModule::start() {
    diskModels.diskModel->start();
}

}  // namespace quillmar::utilities::app
