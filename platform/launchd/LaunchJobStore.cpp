/*
 * Keeps each job as a property list in the state folder, beside a lock file and a log named after
 * the same label. read() and write() pass through LaunchJobState's property list form, and
 * labels() finds the jobs again from the file names alone. read(), write() and erase() do not take
 * the lock themselves, so a caller that reads, changes and writes back has to hold the object
 * lock() returns throughout. prepareFolders() comes first on a fresh root.
 */
#include "platform/launchd/LaunchJobStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/core/AtomicFile.h"
#include "platform/core/WriteAll.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {
namespace {

constexpr std::size_t kMaxStateBytes = 1024 * 1024;
constexpr std::string_view kStateSuffix = ".plist";

}  // namespace

LaunchJobStore::Lock::Lock(const std::filesystem::path& file) {
    // Close-on-exec matters for the lock: flock belongs to the open file, so a program started
    // with this descriptor would keep the lock after its holder is gone.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait for another holder; only other errors give up and leave
        // held() false.
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

LaunchJobStore::Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);
}

LaunchJobStore::LaunchJobStore(HostRoot root) : root_(std::move(root)) {}

std::optional<std::string> LaunchJobStore::prepareFolders() const {
    for (const char* folder : {kStateFolder, kLogFolder}) {
        if (auto made = createDirectories(root_.resolve(folder), 0700); !made) return made.error;
    }
    return std::nullopt;
}

std::filesystem::path LaunchJobStore::resolve(const std::string& path) const {
    const std::string root = root_.root().string();
    // The prefix is compared with its slash: below "/srv/mac", "/srv/mac/a" is kept, while
    // "/srv/macro/a" is a Mac path still to be resolved.
    if (root != "/" && (path == root || path.starts_with(root.ends_with('/') ? root : root + "/")))
        return std::filesystem::path(path);
    return root_.resolve(path);
}

std::filesystem::path LaunchJobStore::stateFile(const std::string& label) const {
    return root_.resolve(kStateFolder) / (label + std::string(kStateSuffix));
}

std::filesystem::path LaunchJobStore::logFile(const std::string& label) const {
    return root_.resolve(kLogFolder) / (label + ".log");
}

LaunchJobStore::Lock LaunchJobStore::lock(const std::string& label) const {
    return Lock(root_.resolve(kStateFolder) / (label + ".lock"));
}

std::optional<LaunchJobState> LaunchJobStore::read(const std::string& label) const {
    if (!LaunchJob::isValidLabel(label)) return std::nullopt;
    auto read = readFileLimited(stateFile(label), kMaxStateBytes);
    if (!read.data) return std::nullopt;
    auto plist = PropertyList::parse(*read.data);
    if (!plist) return std::nullopt;
    return LaunchJobState::fromPropertyList(*plist);
}

std::optional<std::string> LaunchJobStore::write(const LaunchJobState& state) const {
    auto plist = PropertyList::xml(state.toPropertyList());
    if (!plist) return "the job's state cannot be stored";
    if (auto written = writeFileAtomically(stateFile(state.job.label), *plist, FileWriteOptions::ownerOnly()); !written)
        return written.error;
    return std::nullopt;
}

// The lock file stays: if it were unlinked, a waiting process would lock the old file and a
// newcomer a fresh one, both at once.
void LaunchJobStore::erase(const std::string& label) const {
    ::unlink(stateFile(label).c_str());
}

std::vector<std::string> LaunchJobStore::labels() const {
    std::vector<std::string> labels;
    std::error_code error;
    // With the error code a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root_.resolve(kStateFolder), error)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(kStateSuffix)) labels.push_back(name.substr(0, name.size() - kStateSuffix.size()));
    }
    return labels;
}

void LaunchJobStore::note(const std::string& label, const std::string& line) const {
    UniqueFd fd(::open(logFile(label).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    writeAll(fd.get(), stamp + line + "\n");
}

}  // namespace quillmar::platform
