#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/HostRoot.h"
#include "platform/storage/SimulatedStorage.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::platform {

// The storage facility's backends for one program. At the host root "/" they are the real ones:
// the kernel's mount table and sysfs, and udisks2 on the system bus (or, where it does not run,
// a service that refuses every eject with the reason). Under a private host root (the demo)
// both are one simulation with an external volume, which the demo may drive.
struct StorageBackends {
    std::unique_ptr<StorageVolumes> volumes;
    std::unique_ptr<StorageDevices> devices;
    // Set only for the simulation (it serves both of the above).
    std::shared_ptr<SimulatedStorage> simulated;
};

StorageBackends makeStorageBackends(const HostRoot& root);

}  // namespace quillmar::platform
