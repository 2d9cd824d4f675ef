/*
 * Picks the storage backends by host root: the ones that read the machine, or two thin wrappers
 * that forward to one simulation. StorageBackends owns its two interfaces through separate unique
 * pointers, so each wrapper shares the simulation, which lives until the last holder lets go.
 */
#include "platform/storage/StorageBackends.h"

#include <sys/sysmacros.h>

#include "platform/storage/SystemStorageVolumes.h"
#include "platform/storage/UDisks2StorageDevices.h"

namespace quillmar::platform {
namespace {

// One interface of the shared simulation, as the program's volumes or its disk service.
class SharedVolumes final : public StorageVolumes {
public:
    explicit SharedVolumes(std::shared_ptr<SimulatedStorage> storage) : storage_(std::move(storage)) {}
    std::optional<std::vector<StorageVolume>> mountedVolumes() const override { return storage_->mountedVolumes(); }
    std::unique_ptr<MountWatch> watchMounts(std::function<void()> changed) const override {
        // The watch only refers to the simulation, so it must be dropped while a wrapper or
        // another owner still keeps that alive.
        return storage_->watchMounts(std::move(changed));
    }
    std::variant<VolumeCapacity, std::error_code> capacity(const StorageVolume& volume) const override {
        return storage_->capacity(volume);
    }
    DiskLink link(const StorageVolume& volume) const override { return storage_->link(volume); }
    ScratchFileOpening openScratchFile(const StorageVolume& volume, const std::string& name) const override {
        return storage_->openScratchFile(volume, name);
    }
    // The demo's volume is a folder a user can open files in: what holds them is read for real.
    std::optional<std::vector<VolumeUse>> uses(const StorageVolume& volume) const override {
        // Matched by folder, since the demo's device number is made up and says nothing about the
        // files in the folder. Uses set on the simulation do not show through here.
        return usesBelowFolder("/proc", volume.mountPoint);
    }

private:
    std::shared_ptr<SimulatedStorage> storage_;
};

class SharedDevices final : public StorageDevices {
public:
    explicit SharedDevices(std::shared_ptr<SimulatedStorage> storage) : storage_(std::move(storage)) {}
    std::optional<std::string> eject(const StorageVolume& volume) override { return storage_->eject(volume); }
    std::optional<DiskSmart> smart(const StorageVolume& volume) override { return storage_->smart(volume); }

private:
    std::shared_ptr<SimulatedStorage> storage_;
};

}  // namespace

StorageBackends makeStorageBackends(const HostRoot& root) {
    StorageBackends backends;
    if (root.root() == "/") {
        backends.volumes = std::make_unique<SystemStorageVolumes>("/");
        backends.devices = makeStorageDevices();
        return backends;
    }
    auto storage = std::make_shared<SimulatedStorage>();
    // Major 8 with 16 minors per disk makes minor 17 the first partition of the second disk, in
    // line with "/dev/sdb1" below.
    const auto device = ::makedev(8, 17);
    storage->mount({.mountPoint = root.resolve("/Volumes/Quillmar Demo"),
                    .device = device,
                    .source = "/dev/sdb1",
                    .fileSystemType = "exfat",
                    .name = "Quillmar Demo",
                    .uuid = "5E1D-2C0A",
                    .internal = false,
                    .local = true});
    storage->setLink(device, {.usbLinkMbps = 5000, .protocol = "USB", .temperatureCelsius = 34});
    // 307.15 K is 34 °C, the same reading as in the link above; 1234 hours are 4442400 seconds.
    storage->setSmart(device, DiskSmart{.failing = false, .powerOnSeconds = 1234 * 3600, .temperatureKelvin = 307.15});
    backends.volumes = std::make_unique<SharedVolumes>(storage);
    backends.devices = std::make_unique<SharedDevices>(storage);
    // Moved last, after both wrappers have taken their copies.
    backends.simulated = std::move(storage);
    return backends;
}

}  // namespace quillmar::platform
