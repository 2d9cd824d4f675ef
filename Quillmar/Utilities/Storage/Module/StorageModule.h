#pragma once

#include <memory>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Storage/Views/StorageWorkbenchViews.h"
#include "Quillmar/Utilities/Views/WorkbenchDisks.h"
#include "platform/core/DispatchQueue.h"
#include "platform/storage/StorageBackends.h"

namespace quillmar::utilities::app {

struct AppWorkbenchServices;

// The storage area as the app builds it: the external volumes over the backends the factory
// makes, the disk cards' and the benchmark's model with their queues, and the cards the page
// shows. Safe departure, which also reads the session's windows, is built over it.
struct StorageModule {
    explicit StorageModule(const AppWorkbenchServices& needs);
    workbench::WorkbenchAreaMaker area();
    // The disks' poll; a second start does nothing.
    void start();

    platform::StorageBackends backends;
    storage::StorageParts parts;
    // The disk cards' and the benchmark's model: its probes and the benchmark's runs never wait
    // on the main queue.
    std::unique_ptr<platform::DispatchQueue> probeQueue;
    std::unique_ptr<platform::DispatchQueue> workQueue;
    storage::DiskModels diskModels;
    views::UtilityWorkbenchDisks disks;
    // The disk cards on the workbench pages.
    views::StorageWorkbenchViews cards{disks};
};

}  // namespace quillmar::utilities::app
