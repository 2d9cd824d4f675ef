#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillmar::utilities::conveniences {

// The file-system steps the file manager conveniences take on real folders. None of them ever
// replaces an existing item: a taken name fails with EEXIST. Failures are thrown as
// std::system_error in the generic category with the call's error number.
class FinderFileOperations {
public:
    // A name the user may give an item: not empty, not "." or "..", no "/", ":" or NUL, and
    // within the longest name the file system holds (NAME_MAX bytes).
    static bool isAcceptableName(std::string_view name);

    // Moves `from` to `to` without replacing what may exist at `to`. Where the file system
    // cannot rename without replacing, a file is hard-linked to the new name and its old name
    // removed; a folder then fails with the system's error.
    static void moveExclusively(const std::filesystem::path& from, const std::filesystem::path& to);

    // Creates an empty file at `path` only when nothing exists there.
    static void createExclusively(const std::filesystem::path& path);

    // True when both paths can be read and name the same file (device and inode).
    static bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

    // The folder's entries (hidden ones too), by name.
    static std::vector<std::string> entryNames(const std::filesystem::path& folder);

    [[noreturn]] static void throwErrno(int errorNumber, const std::string& what);
};

}  // namespace quillmar::utilities::conveniences
