#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchModuleNeeds.h"
#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Storage/Views/StorageWorkbenchViews.h"
#include "Quillmar/Utilities/Storage/Views/WorkbenchDisks.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/storage/StorageBackends.h"

namespace quillmar::uikit {
struct KitEnvironment;
}

namespace quillmar::utilities::storage {

// The storage area as the app builds it: the external volumes over the backends it is handed,
// the disk cards' and the benchmark's model with their queues, and the cards the page shows.
// Safe departure, which also reads the session's windows, is built over it.
struct StorageModule {
    // `openAddress` opens a web address in the user's browser (the benchmark's references); it
    // and everything referred to outlive the module.
    StorageModule(const workbench::WorkbenchModuleNeeds& needs, const uikit::KitEnvironment& kit,
                  platform::StorageBackends backends, platform::ProcessRunner& runner,
                  std::function<void(const std::string& address)> openAddress);
    workbench::WorkbenchAreaEntry area();
    // The disks' poll; a second start does nothing.
    void start();

    platform::StorageBackends backends;
    StorageParts parts;
    // The disk cards' and the benchmark's model: its probes and the benchmark's runs never wait
    // on the main queue.
    std::unique_ptr<platform::DispatchQueue> probeQueue;
    std::unique_ptr<platform::DispatchQueue> workQueue;
    DiskModels diskModels;
    views::UtilityWorkbenchDisks disks;
    // The disk cards on the workbench pages.
    views::StorageWorkbenchViews cards{disks};
};

}  // namespace quillmar::utilities::storage
