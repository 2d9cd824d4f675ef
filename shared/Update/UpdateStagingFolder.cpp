/*
 * Prepares a private directory for downloaded packages, builds names inside it and sweeps old ones
 * away. Both the naming and the sweep go through the same directory check first, so neither works
 * in a folder that could not be made or given its mode. The folder and prefix are fixed at
 * construction.
 */
#include "shared/Update/UpdateStagingFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/core/AtomicFile.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::shared {

UpdateStagingFolder::UpdateStagingFolder(std::filesystem::path folder, std::string_view ownedPrefix)
    : folder_(std::move(folder)), ownedPrefix_(ownedPrefix) {}

std::variant<std::filesystem::path, std::error_code> UpdateStagingFolder::directory() const {
    if (auto made = platform::createDirectories(folder_, 0700); !made)
        return std::error_code(made.errorNumber ? made.errorNumber : EIO, std::generic_category());
    struct stat status {};
    // Unlike stat, lstat reports a symbolic link as itself, so a link in the folder's place is
    // refused below before chmod could follow it.
    if (::lstat(folder_.c_str(), &status) != 0) return std::error_code(errno, std::generic_category());
    if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    // The mask keeps the set-user, set-group and sticky bits in the comparison: 02700 also differs
    // from 0700 and is reset.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
        return std::error_code(errno, std::generic_category());
    return folder_;
}

std::variant<std::filesystem::path, std::error_code> UpdateStagingFolder::ownedPath(
    std::string_view packageName) const {
    auto folder = directory();
    if (auto* error = std::get_if<std::error_code>(&folder)) return *error;
    return std::get<std::filesystem::path>(folder) /
           (ownedPrefix_ + Uuid::random().string() + "-" + std::string(packageName));
}

void UpdateStagingFolder::removeAbandonedFiles(WallTime now) const {
    auto folder = directory();
    auto* path = std::get_if<std::filesystem::path>(&folder);
    if (!path) return;
    UpdateDownloadTransfer::removeAbandonedFiles(*path, ownedPrefix_, now - UpdateDownloadTransfer::kTemporaryFileAge,
                                                 now - UpdateDownloadTransfer::kStagedFileAge);
}

}  // namespace quillmar::shared
