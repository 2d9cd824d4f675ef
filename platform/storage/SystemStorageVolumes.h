#pragma once

#include <filesystem>

#include "platform/storage/StorageVolumes.h"

namespace quillmar::platform {

// The volumes as the kernel lists them: the mount table (/proc/self/mountinfo), the block
// devices behind it (/sys/dev/block), the file systems' labels and UUIDs as udev recorded them
// (/run/udev/data), the USB link speed and the drive's hwmon temperature from sysfs, and the
// processes' open files from /proc/<pid>. Every
// path is read below `root`, "/" on a real machine, a fixture's folder in tests.
class SystemStorageVolumes final : public StorageVolumes {
public:
    explicit SystemStorageVolumes(std::filesystem::path root = "/");

    std::optional<std::vector<StorageVolume>> mountedVolumes() const override;
    // Followed through the kernel's table; null where the table below the root is not the
    // kernel's (a fixture's plain file).
    std::unique_ptr<MountWatch> watchMounts(std::function<void()> changed) const override;
    std::variant<VolumeCapacity, std::error_code> capacity(const StorageVolume& volume) const override;
    DiskLink link(const StorageVolume& volume) const override;
    ScratchFileOpening openScratchFile(const StorageVolume& volume, const std::string& name) const override;
    // Read from /proc: each process's open descriptors, working and root folders and mapped
    // files whose file system is the volume's device.
    std::optional<std::vector<VolumeUse>> uses(const StorageVolume& volume) const override;

private:
    std::filesystem::path below(const std::filesystem::path& absolute) const;
    // The device's folder in sysfs, with its links followed; empty when there is none.
    std::filesystem::path deviceFolder(std::uint64_t device) const;

    std::filesystem::path root_;
};

// What the processes in `proc` hold below `folder` (descriptors, working and root folders): the
// demo's volume is a folder of the private root, not a device of its own.
std::optional<std::vector<VolumeUse>> usesBelowFolder(const std::filesystem::path& proc,
                                                      const std::filesystem::path& folder);

}  // namespace quillmar::platform
