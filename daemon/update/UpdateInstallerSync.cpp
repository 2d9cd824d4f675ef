/*
 * Flushes a file or a whole folder to storage so that it survives a power cut. syncTree walks the
 * tree, passes regular files to syncFile as it meets them, collects the folders and hands those to
 * syncDirectory at the end. Folders need an fsync of their own because the names they hold are
 * stored in them, apart from the files' contents. A failed open, fsync or lstat throws and ends
 * the walk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {

void UpdateInstaller::syncFile(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO; O_NOFOLLOW makes a link fail
    // instead of flushing its target.
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + file.string());
    // Linux's fsync reaches the medium; there is no stronger request to try first.
    if (::fsync(fd.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + file.string());
}

void UpdateInstaller::syncDirectory(const std::filesystem::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + folder.string());
    if (::fsync(fd.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + folder.string());
}

void UpdateInstaller::syncTree(const std::filesystem::path& location) {
    struct stat info {};
    if (::stat(location.c_str(), &info) != 0)
        throw UpdateFileError::file(UpdateFileError::noSuchFile, "no such file: " + location.string());
    if (!S_ISDIR(info.st_mode)) {
        syncFile(location);
        return;
    }
    std::vector<std::filesystem::path> folders{location};
    std::error_code listingError;
    std::filesystem::recursive_directory_iterator it(location, listingError), end;
    if (listingError) throw UpdateFileError::file(UpdateFileError::readUnknown, "cannot list " + location.string());
    for (; it != end; it.increment(listingError)) {
        const std::filesystem::path& item = it->path();
        // lstat reports a link as a link, which is then passed over: its name is flushed with the
        // folder that holds it.
        if (::lstat(item.c_str(), &info) != 0)
            throw UpdateFileError::posix(errno, "failed to read the attributes of " + item.string());
        if (S_ISDIR(info.st_mode))
            folders.push_back(item);
        else if (S_ISREG(info.st_mode))
            syncFile(item);
        else if (!S_ISLNK(info.st_mode))
            throw UpdateFileError::file(UpdateFileError::featureUnsupported,
                                        "cannot flush an item of this kind: " + item.string());
        if (listingError) break;
    }
    // Inside out: every folder after everything in it, the given one last.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
    // Sorting by length is enough because an item's path is longer than its folder's: /a/b/c (6)
    // is flushed before /a/b (4) and /a (2).
    for (const auto& folder : folders) syncDirectory(folder);
    // A listing that broke off is reported only after the folders found so far have been flushed.
    if (listingError)
        throw UpdateFileError::file(UpdateFileError::readUnknown,
                                    "cannot list " + location.string() + ": " + listingError.message());
}

}  // namespace quillmar::update
