#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"

namespace quillmar::platform::network {

// A mounted volume as a file manager lists it: where it is, what file system serves it and,
// for a network share, where it comes from. What the file system was given to log in with
// (user names, passwords, credential files) is never carried here.
struct MountedVolume {
    std::filesystem::path mountPoint;
    std::string fileSystemType;         // "cifs", "smb3", "nfs4", "ext4" …
    std::string source;                 // "//nas.local/Media" for a share, a device for a disk
    std::optional<std::uint16_t> port;  // the share's port, when the mount names one

    bool operator==(const MountedVolume&) const = default;
};

// The volumes mounted now, without the hidden ones (a mount point under a folder whose name
// starts with "."). Callable from any thread; an unreadable table gives an empty list.
class MountedVolumes {
public:
    virtual ~MountedVolumes() = default;
    virtual std::vector<MountedVolume> mountedVolumes() const = 0;
};

// From the kernel's mount table, "/proc/self/mountinfo" below the host root.
class MountTableVolumes final : public MountedVolumes {
public:
    explicit MountTableVolumes(const HostRoot& root);
    std::vector<MountedVolume> mountedVolumes() const override;

private:
    std::filesystem::path table_;
};

// The volumes a test or the demo says are mounted.
class SimulatedMountedVolumes final : public MountedVolumes {
public:
    std::vector<MountedVolume> mountedVolumes() const override;
    void setVolumes(std::vector<MountedVolume> volumes);

private:
    mutable std::mutex mutex_;
    std::vector<MountedVolume> volumes_;
};

}  // namespace quillmar::platform::network
