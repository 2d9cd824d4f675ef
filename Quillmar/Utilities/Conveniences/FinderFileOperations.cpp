/*
 * Wraps the system calls for renaming, creating, comparing and listing files. Renaming and
 * creating refuse a name that is already taken instead of replacing it. Failures are thrown with
 * their errno value, except in the two yes-or-no checks, which answer false.
 */
#include "Quillmar/Utilities/Conveniences/FinderFileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace quillmar::utilities::conveniences {

void FinderFileOperations::throwErrno(int errorNumber, const std::string& what) {
    throw std::system_error(errorNumber, std::generic_category(), what);
}

bool FinderFileOperations::isAcceptableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The limit counts bytes, not characters: 85 three-byte characters make 255 and pass, 86 make
    // 258 and do not.
    if (name.size() > NAME_MAX) return false;
    // The explicit length of 3 keeps the null byte in the set; without it the view would end
    // before that byte.
    return name.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos;
}

void FinderFileOperations::moveExclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    // Only a file system that lacks the no-replace flag takes the fallback; every other error
    // (EEXIST above all) is the answer.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) throwErrno(error, "rename " + from.string());
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) throwErrno(errno, "rename " + from.string());
    // A folder cannot be hard-linked, so the fallback ends here with the error of the first
    // attempt.
    if (S_ISDIR(info.st_mode)) throwErrno(error, "rename " + from.string());
    // link() never replaces, so the new name either becomes this file or fails with EEXIST.
    if (::link(from.c_str(), to.c_str()) != 0) throwErrno(errno, "rename " + from.string());
    // The file has both names at this point. If the old one cannot be removed, the new one is
    // taken away again.
    if (::unlink(from.c_str()) != 0) {
        // Saved first, because the next unlink may change errno.
        const int unlinkError = errno;
        ::unlink(to.c_str());
        throwErrno(unlinkError, "rename " + from.string());
    }
}

void FinderFileOperations::createExclusively(const std::filesystem::path& path) {
    // With O_EXCL an existing entry, even a dangling link, fails with EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throwErrno(errno, "create " + path.string());
    ::close(fd);
}

bool FinderFileOperations::isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    // Two hard links to one file count as the same, a symbolic link and its target do not.
    if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::vector<std::string> FinderFileOperations::entryNames(const std::filesystem::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) throwErrno(errno, "list " + folder.string());
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, so errno is cleared to tell them apart
    // after the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) throwErrno(errno, "list " + folder.string());
    return names;
}

}  // namespace quillmar::utilities::conveniences
