#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/filemanager/FileManagerAccessibility.h"

namespace quillmar::utilities::conveniences {

using FinderElement = platform::FinderElement;
using FinderAccessibility = platform::FinderAccessibility;

// What the rename watcher needs to know of an item and its volume.
struct FinderVolumeFacts {
    bool isLocal = true;
    std::optional<bool> caseSensitive;
    std::optional<bool> isDirectory;
};

// Reads the facts of a real item from its file system: network and user-space file systems
// are not local; FAT, exFAT and NTFS ignore case. Nothing when the item cannot be read.
std::optional<FinderVolumeFacts> readFinderVolumeFacts(const std::filesystem::path& item);

}  // namespace quillmar::utilities::conveniences
