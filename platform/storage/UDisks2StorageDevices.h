#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/storage/StorageVolumes.h"

namespace quillmar::platform {

class DBusService;

// The disk service udisks2 on the system bus (or a test's own): unmounting a volume and powering
// its drive off, and the ATA SMART record of the drive behind a volume. Whether it can be reached
// is asked at each eject; an eject it cannot be reached for is refused with the reason. The volume's block
// device is found by the device node the mount table names. Blocking; keep it off the
// interface's thread.
class UDisks2StorageDevices final : public StorageDevices {
public:
    struct Options {
        std::optional<std::string> busAddress{};  // a private bus instead of the system bus
        // A question: finding a device, reading a drive's record.
        std::chrono::milliseconds timeout{5'000};
        // An unmount waits for the file system's data to reach the disk.
        std::chrono::milliseconds ejectTimeout{30'000};
    };

    explicit UDisks2StorageDevices(Options options);
    ~UDisks2StorageDevices() override;

    // Why the service cannot be reached; nothing when it can.
    std::optional<std::string> unavailableReason() const;

    std::optional<std::string> eject(const StorageVolume& volume) override;
    std::optional<DiskSmart> smart(const StorageVolume& volume) override;

private:
    // The service's object of the volume's block device, or why there is none.
    struct Block {
        std::string path;
        std::string error;
    };
    Block blockOf(const StorageVolume& volume) const;

    std::unique_ptr<DBusService> service_;
    std::unique_ptr<DBusService> ejectService_;  // the same service, with the unmount's patience
};

// The disk service: while it cannot be reached, every eject is refused with the reason and no
// drive's health is known (never a pretended success); one that starts later is found at the
// next use.
std::unique_ptr<StorageDevices> makeStorageDevices(std::optional<std::string> busAddress = std::nullopt);

}  // namespace quillmar::platform
