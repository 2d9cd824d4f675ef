#include "Quillmar/Utilities/Storage/StorageAssembly.h"

namespace quillmar::utilities::storage {

StorageParts assembleStorage(const StorageNeeds& needs) {
    StorageParts parts;
    parts.controller = std::make_unique<UtilityStorageController>(needs.volumes, needs.devices, needs.runner);
    parts.benchmark =
        std::make_unique<UtilityDiskBenchmark>(*parts.controller, needs.volumes, needs.devices, needs.clock);
    return parts;
}

}  // namespace quillmar::utilities::storage
