#pragma once

#include <memory>

#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/core/Clock.h"
#include "platform/core/ProcessRunner.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::utilities::storage {

// What the storage area is built from: the volumes (the mount table, or the simulation), the
// disk service, the runner of lsof and the clock the benchmark times with. All of it outlives
// the parts.
struct StorageNeeds {
    platform::StorageVolumes& volumes;
    platform::StorageDevices& devices;
    platform::ProcessRunner& runner;
    const platform::Clock& clock;
};

// The benchmark goes before the controller it lists volumes through.
struct StorageParts {
    std::unique_ptr<UtilityStorageController> controller;
    std::unique_ptr<UtilityDiskBenchmark> benchmark;
};

StorageParts assembleStorage(const StorageNeeds& needs);

}  // namespace quillmar::utilities::storage
