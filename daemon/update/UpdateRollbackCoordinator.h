#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace quillmar::update {

// Puts a set of backed-up items back as one all-or-nothing swap: every copy is made in full
// next to its destination first, then the swap is renames only, and any failed rename moves
// every swapped item back.
namespace UpdateRollbackCoordinator {

struct Target {
    std::filesystem::path backup;
    std::filesystem::path destination;
    bool wasPresent = false;  // false: the restore makes the destination absent
};

// Existence tests and removals (a removal's failure is the caller's to ignore).
struct FileManager {
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<void(const std::filesystem::path&)> remove;

    // Links are not followed; removal takes a folder with everything in it.
    static FileManager standard();
};

using Copy = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
// Fails by throwing.
using Move = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

bool restoreAll(const std::vector<Target>& targets, const FileManager& fileManager, const Copy& copy, const Move& move);

}  // namespace UpdateRollbackCoordinator

}  // namespace quillmar::update
