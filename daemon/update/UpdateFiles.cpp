/*
 * Gives the installer's stores bounded reads, folder creation and flushing to disk. Reading
 * reports failure in its result, while creating and flushing throw, so a caller cannot carry on by
 * accident after a write that may not last. Flushing a tree builds on the single-file and
 * single-folder flushes and depends on their order. No state is kept between calls.
 */
#include "daemon/update/UpdateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/update/UpdateFileError.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::update {

// An empty file yields an empty string, not an absent one; on failure the data is absent and
// errorNumber says why. Only ENOENT sets `missing`, so callers can tell "not there" from "there
// but unreadable".
UpdateFiles::ReadResult UpdateFiles::read(const std::filesystem::path& path, std::size_t maxBytes) {
    ReadResult result;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        result.errorNumber = errno;
        result.missing = errno == ENOENT;
        return result;
    }
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file tested is the file read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.errorNumber = EINVAL;
        return result;
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.errorNumber = errno;
            return result;
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        // Exactly maxBytes is accepted. Testing after every chunk, not by the size fstat gave,
        // also catches a file that grows during the read, and holds the excess in memory to one
        // buffer.
        if (data.size() > maxBytes) {
            result.errorNumber = EFBIG;
            return result;
        }
    }
    result.data = std::move(data);
    return result;
}

void UpdateFiles::createFolder(const std::filesystem::path& folder, mode_t mode) {
    std::filesystem::path current;
    const std::filesystem::path normal = folder.lexically_normal();
    for (auto it = normal.begin(); it != normal.end(); ++it) {
        current /= *it;
        const bool leaf = std::next(it) == normal.end();
        // Existing components, "/" among them, give EEXIST and are passed over. So does a plain
        // file at the end of the path, which the stat below then rejects.
        if (::mkdir(current.c_str(), leaf ? mode : 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            throw UpdateFileError::file(
                error == EACCES || error == EPERM ? UpdateFileError::writeNoPermission : UpdateFileError::writeUnknown,
                "cannot create folder " + current.string() + ": " + std::strerror(error));
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw UpdateFileError::file(UpdateFileError::writeUnknown, "not a folder: " + folder.string());
    // mkdir's mode is reduced by the umask (0775 under umask 022 gives 0755) and does nothing to a
    // folder that already existed, so the mode is set explicitly.
    if (::chmod(folder.c_str(), mode) != 0) {
        const int error = errno;
        throw UpdateFileError::file(UpdateFileError::writeNoPermission,
                                    "cannot set mode of " + folder.string() + ": " + std::strerror(error));
    }
}

// A dangling link counts as existing. Any lstat failure counts as absent, including a parent
// folder that may not be searched.
bool UpdateFiles::exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string UpdateFiles::lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void UpdateFiles::syncFile(const std::filesystem::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + file.string());
    // Linux's fsync reaches the medium; there is no stronger request to try first.
    if (::fsync(fd.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + file.string());
}

void UpdateFiles::syncDirectory(const std::filesystem::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throw UpdateFileError::posix(errno, "failed to open " + folder.string());
    if (::fsync(fd.get()) != 0) throw UpdateFileError::posix(errno, "failed to flush " + folder.string());
}

void UpdateFiles::syncTree(const std::filesystem::path& location) {
    struct stat info {};
    // Follows a link at the top, so a link to a folder has its target's contents flushed. A link
    // to a file fails in syncFile, which refuses links.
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
        // lstat sees a link as itself, so its target is not flushed. Sockets, FIFOs and devices
        // are refused, as there is no content to flush.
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
    // Path length is enough to order them, because a nested folder's path extends its parent's:
    // "/a/b/c" (6) comes before "/a/b" (4) and "/a" (2). Unrelated folders may come in any order.
    for (const auto& folder : folders) syncDirectory(folder);
    // An iterator that fails becomes the end iterator, which would look like a finished listing.
    // This test keeps a partly flushed tree from passing as a complete one.
    if (listingError)
        throw UpdateFileError::file(UpdateFileError::readUnknown,
                                    "cannot list " + location.string() + ": " + listingError.message());
}

}  // namespace quillmar::update
