#pragma once

#include <memory>

#include "Quillmar/Utilities/Storage/UtilityDepartureController.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmark.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmarkModel.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"
#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/core/Clock.h"
#include "platform/core/ProcessRunner.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::utilities::storage {

// What the storage area is built from: the volumes (the mount table, or the simulation), the
// disk service, the runner of its tools and the clock the benchmark times with. All of it outlives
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

// The disk model and each benchmark view's model (the departure is built beside them): what the workbench's
// disk cards and benchmark need. The main queue, a serial queue for the health probes and one
// for the benchmark's blocking work, the defaults, the clock and the texts.
struct DiskModelNeeds {
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& probeQueue;
    platform::DispatchQueue& workQueue;
    platform::DefaultsStore& defaults;
    const platform::Clock& clock;
    const l10n::Localizer& localizer;
    std::function<std::string()> selectedLanguage;
};

struct DiskModels {
    std::unique_ptr<UtilityDiskTemperatureModel> diskModel;
    // Each benchmark view makes its own model from this.
    std::function<std::unique_ptr<UtilityDiskBenchmarkModel>(std::string selectedID)> makeBenchmarkModel;
};

DiskModels assembleDiskModels(const StorageParts& parts, const DiskModelNeeds& needs);

// What safe departure needs besides the parts and the disk model whose flag it holds: the queues
// (the work queue, the disks' own, carries its blocking work), the texts, the processes and the
// applications with windows, and how its alerts are shown. All of it outlives the departure,
// which goes before the disk model.
struct DepartureNeeds {
    platform::DispatchQueue& mainQueue;
    platform::DispatchQueue& workQueue;
    const l10n::Localizer& localizer;
    std::function<std::string()> selectedLanguage;
    platform::ProcessInspector& processes;
    const platform::RunningApplications& applications;
    UtilityDepartureAlerts& alerts;
};

std::unique_ptr<UtilityDepartureController> assembleDeparture(const StorageParts& parts,
                                                              UtilityDiskTemperatureModel& diskModel,
                                                              const DepartureNeeds& needs);

}  // namespace quillmar::utilities::storage
