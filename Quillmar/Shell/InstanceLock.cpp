#include "Quillmar/Shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/ProcessEnvironment.h"

namespace quillmar::shell {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A folder (not a link to one) of the user's own whose mode leaves out at least `others`.
bool isFolderOf(const std::filesystem::path& folder, uid_t user, mode_t others) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == user && (info.st_mode & others) == 0;
}

// What the session's runtime folder must be: nobody else may even look inside.
bool isPrivateFolderOf(const std::filesystem::path& folder, uid_t user) {
    return isFolderOf(folder, user, 077);
}

// Creates each missing folder of `path` with mode 0700; existing ones are left as they are.
bool createFolders(const std::filesystem::path& path) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path file) : file_(std::move(file)) {}

InstanceLock::~InstanceLock() {
    release();
}

std::string InstanceLock::fileName(QuillmarAppChannel channel) {
    return channel == QuillmarAppChannel::debug ? "debug-instance.lock" : "production-instance.lock";
}

std::filesystem::path InstanceLock::runtimeFolder(const platform::HostRoot& root, uid_t user,
                                                  const std::optional<std::string>& xdgRuntimeDir) {
    const std::string sessionFolder = "/run/user/" + std::to_string(user);
    if (root.root() != "/") return root.resolve(sessionFolder) / "quillmar";
    if (xdgRuntimeDir && !xdgRuntimeDir->empty() && xdgRuntimeDir->front() == '/' &&
        isPrivateFolderOf(*xdgRuntimeDir, user)) {
        return std::filesystem::path(*xdgRuntimeDir) / "quillmar";
    }
    if (isPrivateFolderOf(sessionFolder, user)) return std::filesystem::path(sessionFolder) / "quillmar";
    // No session of the user's (a login without a session manager): the app's own folder.
    return root.resolve("~/Library/Application Support/Quillmar");
}

std::filesystem::path InstanceLock::runtimeFolder(const platform::HostRoot& root) {
    return runtimeFolder(root, ::geteuid(), platform::ProcessEnvironment::current().value("XDG_RUNTIME_DIR"));
}

bool InstanceLock::acquire() {
    if (fd_ >= 0) return true;
    lastError_.clear();
    heldElsewhere_ = false;
    const auto folder = file_.parent_path();
    if (!createFolders(folder)) return fail("cannot create " + folder.string() + ": " + std::strerror(errno));
    // Nobody else may swap the lock file for another while we are not looking.
    if (!isFolderOf(folder, ::geteuid(), 022))
        return fail(folder.string() + " is not a folder only this user can change");

    // Never through a link: whoever could plant one could point the mode change elsewhere.
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return fail("cannot open " + file_.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return fail(file_.string() + " is not a file of this user");
    }
    if ((info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("cannot set the mode of " + file_.string() + ": " + std::strerror(error));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        heldElsewhere_ = error == EWOULDBLOCK;
        return fail(heldElsewhere_ ? "another copy holds " + file_.string()
                                   : "cannot lock " + file_.string() + ": " + std::strerror(error));
    }
    fd_ = fd;
    return true;
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

bool InstanceLock::fail(const std::string& reason) {
    lastError_ = reason;
    return false;
}

}  // namespace quillmar::shell
