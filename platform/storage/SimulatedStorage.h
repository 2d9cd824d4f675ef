#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/storage/StorageVolumes.h"

namespace quillmar::platform {

// Volumes held in memory: the tests' fake and the demo's backend. A volume's mount point is a
// folder the caller chose (below a private root); ejecting takes the volume off the list, and
// the scratch file keeps only its length, so measuring costs no disk.
class SimulatedStorage final : public StorageVolumes, public StorageDevices {
public:
    using ScratchFiles = std::function<ScratchFileOpening(const StorageVolume&, const std::string&)>;

    // Mounts a volume (after those already there).
    void mount(StorageVolume volume);
    void unmount(std::uint64_t device);
    // Nothing: the mount table cannot be read.
    void setTableReadable(bool readable);
    void setCapacity(std::uint64_t device, std::variant<VolumeCapacity, std::error_code> capacity);
    void setLink(std::uint64_t device, DiskLink link);
    void setSmart(std::uint64_t device, std::optional<DiskSmart> smart);
    // The next ejects of the device fail with `reason`.
    void refuseEject(std::uint64_t device, std::string reason);
    // The next ejects of the device report success and leave it mounted.
    void keepMountedOnEject(std::uint64_t device);
    // What the processes hold on the device; nothing: they cannot be listed. None by default.
    void setUses(std::uint64_t device, std::optional<std::vector<VolumeUse>> uses);
    // How scratch files are opened; by default a file in memory that keeps its length.
    void setScratchFiles(ScratchFiles open);
    // The volumes ejected so far, in order.
    std::vector<StorageVolume> ejected() const;

    std::optional<std::vector<StorageVolume>> mountedVolumes() const override;
    // Told within mount(), unmount() and an eject that takes a volume off, on the caller's
    // thread; `changed` must not watch or mount itself.
    std::unique_ptr<MountWatch> watchMounts(std::function<void()> changed) const override;
    std::variant<VolumeCapacity, std::error_code> capacity(const StorageVolume& volume) const override;
    DiskLink link(const StorageVolume& volume) const override;
    ScratchFileOpening openScratchFile(const StorageVolume& volume, const std::string& name) const override;
    std::optional<std::vector<VolumeUse>> uses(const StorageVolume& volume) const override;
    std::optional<std::string> eject(const StorageVolume& volume) override;
    std::optional<DiskSmart> smart(const StorageVolume& volume) override;

    // The in-memory scratch file, for a test's own opener to hand out.
    static std::unique_ptr<ScratchFile> memoryFile();

private:
    class Watch;
    void tellWatchers() const;

    mutable std::mutex mutex_;
    std::vector<StorageVolume> volumes_;
    bool readable_ = true;
    std::map<std::uint64_t, std::variant<VolumeCapacity, std::error_code>> capacities_;
    std::map<std::uint64_t, DiskLink> links_;
    std::map<std::uint64_t, std::optional<DiskSmart>> smart_;
    std::map<std::uint64_t, std::optional<std::vector<VolumeUse>>> uses_;
    std::map<std::uint64_t, std::string> refusals_;
    std::map<std::uint64_t, bool> keptMounted_;
    std::vector<StorageVolume> ejected_;
    ScratchFiles scratchFiles_;
    // Held while the watchers are told, so a watch dropped meanwhile waits for its call to end.
    mutable std::mutex watchMutex_;
    mutable std::vector<std::pair<const Watch*, std::function<void()>>> watchers_;
};

}  // namespace quillmar::platform
