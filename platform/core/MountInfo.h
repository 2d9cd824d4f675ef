#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// One line of the kernel's mount table ("/proc/self/mountinfo"), its escapes ("\040" for a
// blank …) decoded. The options can hold what a file system was given to log in with, so
// whoever reads them takes only what it needs and passes none of them on.
struct MountInfoEntry {
    // The mounted file system's device number ("major:minor"); 0:0 when the field is unreadable.
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;            // the mounted folder inside its file system
    std::string mountPoint;      // where it is mounted
    std::string mountOptions;    // per mount: "rw,nosuid,relatime"
    std::string fileSystemType;  // "ext4", "cifs", "fuse.sshfs"
    std::string source;          // "/dev/sda1", "//nas/share"
    std::string superOptions;    // per file system

    // The value of `name=value` in the file system's options; nothing when it is absent.
    std::optional<std::string> superOption(std::string_view name) const;
};

// The table's entries in the kernel's order; a line that does not have the table's shape is
// skipped, not a reason to lose the others.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

// Reads and parses the table at `path`; nothing when it cannot be read.
std::optional<std::vector<MountInfoEntry>> readMountInfo(const std::filesystem::path& path);

}  // namespace quillmar::platform
