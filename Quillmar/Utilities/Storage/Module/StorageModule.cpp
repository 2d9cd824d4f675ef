/*
 * Builds the storage area from the inside out: the backends are stored first, the controller and
 * benchmark are assembled over them, and the two queues come before the disk models that post to
 * them. The initializers read members set earlier, so the declaration order in the header is part
 * of the design and must not be rearranged.
 */
#include "Quillmar/Utilities/Storage/Module/StorageModule.h"

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"

namespace quillmar::utilities::storage {

// Inside the initializers `this->backends` means the member; the plain name is the parameter,
// which has already been moved from.
StorageModule::StorageModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                             platform::StorageBackends backends, platform::ProcessRunner& runner,
                             std::function<void(const std::string& address)> openAddress)
    : backends(std::move(backends)),
      parts(assembleStorage({
          .volumes = *this->backends.volumes,
          .devices = *this->backends.devices,
          .runner = runner,
          .clock = needs.clock,
      })),
      probeQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-probe")),
      workQueue(needs.queues.makeQueue("com.fernhollow.Quillmar.disk-benchmark")),
      diskModels(assembleDiskModels(parts,
                                    {
                                        .mainQueue = needs.mainQueue,
                                        .probeQueue = *probeQueue,
                                        .workQueue = *workQueue,
                                        .defaults = needs.defaults,
                                        .clock = needs.clock,
                                        .localizer = kit.localizer,
                                        .selectedLanguage = kit.languageSource(),
                                    })),
      disks{*diskModels.diskModel, diskModels.makeBenchmarkModel, std::move(openAddress)} {}

// The maker keeps a reference to the controller, so an area made from this entry must not outlive
// the module.
workbench::WorkbenchAreaEntry StorageModule::area() {
    return {StorageWorkbenchArea::start, StorageWorkbenchArea::maker(*parts.controller)};
}

void StorageModule::start() {
    diskModels.diskModel->start();
}

}  // namespace quillmar::utilities::storage
