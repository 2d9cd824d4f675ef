#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// One line of /proc/<pid>/mountinfo.
struct MountTableEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;        // the folder of the file system mounted there; "/" for all of it
    std::string mountPoint;  // unescaped
    std::string fileSystemType;
    std::string source;     // unescaped
    bool readOnly = false;  // the mount or the whole file system is read-only

    bool operator==(const MountTableEntry&) const = default;
};

// The entries of a mountinfo text in its order; a line that does not parse is skipped.
std::vector<MountTableEntry> parseMountInfo(std::string_view text);

}  // namespace quillmar::platform
