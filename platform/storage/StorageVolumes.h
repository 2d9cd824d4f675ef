#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace quillmar::platform {

// One mounted file system, as the mount table and the device behind it describe it.
struct StorageVolume {
    std::filesystem::path mountPoint{};  // where it is mounted, as this process reaches it
    std::uint64_t device = 0;            // the mounted file system's device number (st_dev)
    std::string source{};                // what was mounted ("/dev/sdb1")
    std::string fileSystemType{};        // "ext4", "vfat", "nfs4" …
    std::optional<std::string> name{};   // the file system's label
    std::optional<std::string> uuid{};   // the file system's UUID
    // Whether the device is part of the machine; absent when no block device can be told
    // behind the file system. Removable media, USB disks and disk images are not.
    std::optional<bool> internal{};
    // False for file systems served over a network; absent when the type says nothing.
    std::optional<bool> local{};
    bool readOnly = false;
    // False for a bind mount that shows only one folder of the file system.
    bool wholeFileSystem = true;

    bool operator==(const StorageVolume&) const = default;
};

struct VolumeCapacity {
    std::optional<std::uint64_t> availableBytes{};  // to an unprivileged writer
    std::optional<bool> readOnly{};
    std::optional<std::uint64_t> totalBytes{};  // the file system's whole size
};

// What the kernel tells of the device behind a volume.
struct DiskLink {
    std::optional<double> usbLinkMbps{};         // the negotiated speed of the USB device it sits on
    std::optional<std::string> protocol{};       // "USB", "SATA", "PCI-Express", "Disk Image" …
    std::optional<double> temperatureCelsius{};  // the drive's own sensor (hwmon)

    bool operator==(const DiskLink&) const = default;
};

// A file that has no name on its volume and bypasses the page cache, for measuring the disk
// itself. Reads and writes go through blocks aligned to `alignment`.
class ScratchFile {
public:
    static constexpr std::size_t alignment = 4096;

    virtual ~ScratchFile() = default;
    // As write(2) and read(2): the count, or -1 with errno set.
    virtual long write(const std::byte* data, std::size_t size) = 0;
    virtual long read(std::byte* data, std::size_t size) = 0;
    // Everything written is on the medium.
    virtual bool flush() = 0;
    // Back to the start; false when it cannot seek.
    virtual bool rewind() = 0;
};

struct ScratchFileOpening {
    enum class Failure {
        none,
        folder,    // the mount folder cannot be opened as a folder (or is a link)
        create,    // the file cannot be created there
        unlink,    // its name cannot be removed again
        uncached,  // the file system keeps every access in the page cache (tmpfs)
    };
    std::unique_ptr<ScratchFile> file{};
    Failure failure = Failure::none;
    int errorNumber = 0;
};

// A process that holds something on a volume: an open file or folder, its working or root
// folder, or a file it has mapped.
struct VolumeUse {
    std::int32_t processID = 0;
    std::string command{};         // the process's command name
    std::filesystem::path path{};  // what it holds, as the process reaches it

    bool operator==(const VolumeUse&) const = default;
};

// Kept for as long as its owner wants to hear of changes to the mount table; dropping it stops
// the calls (and waits for one under way).
class MountWatch {
public:
    virtual ~MountWatch() = default;
};

// The volumes mounted on this machine and what can be learnt of each without a service.
class StorageVolumes {
public:
    virtual ~StorageVolumes() = default;

    // Calls `changed` whenever the mount table may have changed (a mount, an unmount, a remount),
    // on a thread of the watch's own or of whoever changed it, until the watch is
    // dropped. Null where changes cannot be followed: the caller then looks again now and then.
    virtual std::unique_ptr<MountWatch> watchMounts(std::function<void()> changed) const {
        (void)changed;
        return nullptr;
    }

    // Every mounted file system in the mount table's order; nothing when the table cannot be read.
    virtual std::optional<std::vector<StorageVolume>> mountedVolumes() const = 0;
    // Size, free space and writability of the mounted file system.
    virtual std::variant<VolumeCapacity, std::error_code> capacity(const StorageVolume& volume) const = 0;
    virtual DiskLink link(const StorageVolume& volume) const = 0;
    // A file named `name` in the volume's mount folder, opened without following links,
    // created exclusively with mode 0600 and unlinked at once.
    virtual ScratchFileOpening openScratchFile(const StorageVolume& volume, const std::string& name) const = 0;
    // What the processes this user may look into hold on the mounted file system; nothing when
    // the processes cannot be listed at all. A process whose files this user may not read is
    // not theirs to see, and is passed over rather than failing the whole look.
    virtual std::optional<std::vector<VolumeUse>> uses(const StorageVolume& volume) const = 0;
};

// What a drive's own health record says.
struct DiskSmart {
    std::optional<bool> failing{};  // absent: no verdict
    std::optional<std::uint64_t> powerOnSeconds{};
    std::optional<double> temperatureKelvin{};

    bool operator==(const DiskSmart&) const = default;
};

// The disk service: ejecting and the drives' health records.
class StorageDevices {
public:
    virtual ~StorageDevices() = default;

    // Unmounts the volume and powers its drive off where it can; nothing when the service
    // reports success, else its reason.
    virtual std::optional<std::string> eject(const StorageVolume& volume) = 0;
    // Nothing when the service has no record of the drive behind the volume.
    virtual std::optional<DiskSmart> smart(const StorageVolume& volume) = 0;
};

}  // namespace quillmar::platform
