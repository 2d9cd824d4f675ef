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

UpdateFiles::ReadResult UpdateFiles::read(const std::filesystem::path& path, std::size_t maxBytes) {
    ReadResult result;
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        result.errorNumber = errno;
        result.missing = errno == ENOENT;
        return result;
    }
    struct stat info {};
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
    if (::chmod(folder.c_str(), mode) != 0) {
        const int error = errno;
        throw UpdateFileError::file(UpdateFileError::writeNoPermission,
                                    "cannot set mode of " + folder.string() + ": " + std::strerror(error));
    }
}

bool UpdateFiles::exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string UpdateFiles::lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace quillmar::update
