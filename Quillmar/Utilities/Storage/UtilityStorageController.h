#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/Storage/UtilityStorageTypes.h"
#include "platform/core/ProcessRunner.h"
#include "platform/storage/StorageVolumes.h"

namespace quillmar::utilities::storage {

// The storage engine for external disks: lists the mounted external volumes, finds the
// processes that hold files open on them, and ejects a set of volumes only once it has proved
// that none of them is in use. It keeps no state; everything is read from the system when a
// member is called. Every member but parseLsof may block (a tool, /proc, the disk service):
// call it off the main queue.
class UtilityStorageController {
public:
    static constexpr std::string_view unverifiedMessage = "Unable to verify that the volume is idle.";
    static constexpr std::string_view inUseMessage = "Volume is in use.";
    static constexpr std::string_view unconfirmedMessage = "The disk service did not confirm the eject.";
    static constexpr std::string_view goneMessage = "The volume is no longer mounted.";

    // Everything referred to outlives the controller.
    UtilityStorageController(platform::StorageVolumes& volumes, platform::StorageDevices& devices,
                             platform::ProcessRunner& runner);

    // The mounted volumes that are neither part of the machine nor served over a network,
    // sorted by name as people count ("Disk 2" before "Disk 10"). Never fails: an unreadable
    // mount table gives none.
    std::vector<UtilityExternalVolume> externalVolumes() const;
    // Calls `changed` when the mount table may have changed, until the watch is dropped; null
    // where the volumes cannot be followed.
    std::unique_ptr<platform::MountWatch> watchMounts(std::function<void()> changed) const {
        return volumes_.watchMounts(std::move(changed));
    }
    // The mounted file system behind a listed volume, while it is still mounted at its path.
    std::optional<platform::StorageVolume> mountedVolume(const UtilityExternalVolume& volume) const;

    // Runs a tool with an explicit path and argument list. Absent when it could not start,
    // outlived `timeout` (then it has been terminated, killed a second later if it had to be,
    // and reaped), was ended by a signal, or said more than the runner keeps.
    std::optional<UtilityProcessOutput> runProcess(platform::ProcessRequest request,
                                                   std::chrono::seconds timeout) const;

    // The uses lsof's field output ("-F pcn") names on the volume mounted at `volumeRoot`.
    static std::vector<UtilityVolumeUse> parseLsof(std::string_view output, const std::filesystem::path& volumeRoot);
    // What the processes this user may look into hold on one volume's file system; absent when
    // that could not be determined. Empty for a volume that is no longer mounted.
    std::optional<std::vector<UtilityVolumeUse>> uses(const UtilityExternalVolume& volume) const;
    // The uses on each volume, checked in order; absent as soon as one volume's check fails.
    std::optional<UtilityVolumeUses> inspectUses(const std::vector<UtilityExternalVolume>& volumes) const;

    // All or nothing: when any volume is in use, or its use cannot be checked, none is ejected.
    // Otherwise each is ejected in turn, and a failure does not stop the others. One result per
    // volume, in order.
    std::vector<UtilityEjectResult> ejectAll(const std::vector<UtilityExternalVolume>& volumes) const;
    // Every external volume listed now, through the same in-use check.
    std::vector<UtilityEjectResult> ejectAllVolumes() const;

private:
    UtilityEjectResult eject(const UtilityExternalVolume& volume) const;

    platform::StorageVolumes& volumes_;
    platform::StorageDevices& devices_;
    platform::ProcessRunner& runner_;
};

}  // namespace quillmar::utilities::storage
