/*
 * Appends time-stamped lines to a log file and keeps one earlier file beside it. append builds the
 * line, takes the mutex and opens the file anew for each line through openForAppend, which checks
 * the folder, then the file, and moves a full file aside. If any of these steps fails, the line is
 * dropped without an error.
 */
#include "Quillmar/Power/KeepAwake/KeepAwakeDebugLog.h"
#include "platform/core/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace quillmar::power {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

KeepAwakeDebugLog::KeepAwakeDebugLog(Options options, const platform::Clock& clock)
    : options_(std::move(options)), clock_(clock) {}

std::filesystem::path KeepAwakeDebugLog::defaultPath(const platform::HostRoot& root) {
    return root.resolve("~/Library/Logs/Quillmar/quillmar_app.log");
}

std::string KeepAwakeDebugLog::dateDescription(platform::Clock::WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

bool KeepAwakeDebugLog::folderIsPrivate() const {
    const auto folder = options_.file.parent_path();
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder.parent_path(), error);
        // EEXIST is accepted because another process may have made the folder since the test
        // above; the checks below then apply to it.
        if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    // Nobody else may be able to swap the file for another, or read it by being let in.
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), kFolderMode) != 0) return false;
    return true;
}

int KeepAwakeDebugLog::openForAppend(std::uintmax_t incoming) {
    if (!folderIsPrivate()) return -1;
    const auto open = [this] {
        return ::open(options_.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    };
    int fd = open();
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // With a limit of 1000, a file of 950 and a line of 60 (1010 in all) is renamed, replacing the
    // last ".previous". An empty file is never moved, so a line longer than the limit is still
    // written.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) + incoming > options_.limitBytes) {
        ::close(fd);
        auto previous = options_.file;
        previous += ".previous";
        if (::rename(options_.file.c_str(), previous.c_str()) != 0) return -1;
        fd = open();
        if (fd < 0) return -1;
    }
    if ((info.st_mode & 07777) != kFileMode) ::fchmod(fd, kFileMode);
    return fd;
}

void KeepAwakeDebugLog::append(std::string_view text) {
    const std::string line = "[" + dateDescription(clock_.now()) + "] " + std::string(text) + "\n";
    // Held from opening to closing, so one thread cannot rename the file while another is about to
    // write.
    std::lock_guard lock(mutex_);
    const int fd = openForAppend(line.size());
    if (fd < 0) return;
    platform::writeAll(fd, line);
    ::close(fd);
}

}  // namespace quillmar::power
