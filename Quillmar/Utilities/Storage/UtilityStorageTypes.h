#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::utilities::storage {

// A mounted external volume as the workbench lists it.
struct UtilityExternalVolume {
    std::string id;             // the file system's UUID, else the mount path
    std::string name;           // its label, else the mount folder's name
    std::filesystem::path url;  // the normalised mount path

    bool operator==(const UtilityExternalVolume&) const = default;
};

// One open file of one process on a volume.
struct UtilityVolumeUse {
    std::int32_t processID = 0;
    std::string processName;  // the process's command name
    std::string path;         // normalised, on the volume

    bool operator==(const UtilityVolumeUse&) const = default;
};

struct UtilityEjectResult {
    UtilityExternalVolume volume;
    bool ejected = false;                // only when the system unmounted it and its device left the mount table
    std::optional<std::string> message;  // why not; absent on success

    bool operator==(const UtilityEjectResult&) const = default;
};

struct UtilityProcessOutput {
    std::int32_t status = 0;
    std::string standardOutput;
    std::string standardError;

    bool operator==(const UtilityProcessOutput&) const = default;
};

// Volume id to the uses found on it; only volumes with at least one use.
using UtilityVolumeUses = std::map<std::string, std::vector<UtilityVolumeUse>>;

}  // namespace quillmar::utilities::storage
