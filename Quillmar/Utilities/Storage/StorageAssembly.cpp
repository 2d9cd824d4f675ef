/*
 * Connects the storage classes to each other by handing each one references and small callbacks,
 * so that the models and the departure reach the volumes without knowing the controller or
 * benchmark types behind them. The parts come first, then the disk models over them, then the
 * departure over both. The callbacks hold plain references to objects owned by the returned
 * structs, so those owners must outlive whatever was built over them.
 */
#include "Quillmar/Utilities/Storage/StorageAssembly.h"

namespace quillmar::utilities::storage {

StorageParts assembleStorage(const StorageNeeds& needs) {
    StorageParts parts;
    // The controller must exist before the benchmark, which is given a reference to it. Returning
    // the struct moves only the owning pointers, so that reference still points at the same
    // object.
    parts.controller = std::make_unique<UtilityStorageController>(needs.volumes, needs.devices, needs.runner);
    parts.benchmark =
        std::make_unique<UtilityDiskBenchmark>(*parts.controller, needs.volumes, needs.devices, needs.clock);
    return parts;
}

DiskModels assembleDiskModels(const StorageParts& parts, const DiskModelNeeds& needs) {
    // The callbacks below capture the objects themselves and not `parts`, so they stay valid when
    // the struct that owns the pointers is moved.
    const UtilityStorageController& controller = *parts.controller;
    const UtilityDiskBenchmark& benchmark = *parts.benchmark;
    const auto externalVolumes = [&controller] { return controller.externalVolumes(); };
    const auto health = [&benchmark](const UtilityExternalVolume& volume) { return benchmark.health(volume); };
    const auto watchMounts = [&controller](std::function<void()> changed) {
        return controller.watchMounts(std::move(changed));
    };

    DiskModels models;
    models.diskModel = std::make_unique<UtilityDiskTemperatureModel>(UtilityDiskTemperatureEnvironment{
        needs.mainQueue, needs.probeQueue, needs.defaults, needs.clock, needs.localizer, needs.selectedLanguage,
        externalVolumes, health, watchMounts});
    UtilityDiskTemperatureModel& diskModel = *models.diskModel;
    // The needs are captured by value because the caller may pass a temporary, while this factory
    // is called later. The copy still refers to the caller's queues, defaults and texts. Each call
    // builds a new model, and all of them share the one disk model.
    models.makeBenchmarkModel = [needs, &diskModel, &benchmark, externalVolumes, health](std::string selectedID) {
        return std::make_unique<UtilityDiskBenchmarkModel>(
            UtilityDiskBenchmarkEnvironment{
                needs.mainQueue, needs.workQueue, needs.probeQueue, needs.localizer, needs.selectedLanguage, diskModel,
                externalVolumes,
                [&benchmark](const UtilityExternalVolume& volume, int sizeMiB,
                             const UtilityDiskBenchmark::Progress& progress,
                             std::stop_token stop) { return benchmark.run(volume, sizeMiB, progress, stop); },
                health, [&benchmark](const UtilityExternalVolume& volume) { return benchmark.connection(volume); },
                [&benchmark](const UtilityExternalVolume& volume) { return benchmark.capacity(volume); }},
            std::move(selectedID));
    };
    return models;
}

std::unique_ptr<UtilityDepartureController> assembleDeparture(const StorageParts& parts,
                                                              UtilityDiskTemperatureModel& diskModel,
                                                              const DepartureNeeds& needs) {
    const UtilityStorageController& controller = *parts.controller;
    return std::make_unique<UtilityDepartureController>(UtilityDepartureEnvironment{
        needs.mainQueue, needs.workQueue, needs.localizer, needs.selectedLanguage, diskModel,
        [&controller] { return controller.externalVolumes(); },
        [&controller](const std::vector<UtilityExternalVolume>& volumes) { return controller.ejectAll(volumes); },
        [&controller](const std::vector<UtilityExternalVolume>& volumes) { return controller.inspectUses(volumes); },
        needs.processes, needs.applications, needs.alerts});
}

}  // namespace quillmar::utilities::storage
