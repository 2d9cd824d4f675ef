#include "platform/security/ProcessInspector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace quillmar::platform {
namespace {

// Field 22 of "stat", counted from 1. The second field (the command name in parentheses)
// may itself hold spaces and parentheses, so counting starts after its last ")".
std::optional<std::uint64_t> parseStartTime(std::string_view stat) {
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        std::size_t end = rest.find(' ', i);
        if (end == std::string_view::npos) end = rest.size();
        ++field;
        if (field == 22) {
            std::string_view token = rest.substr(i, end - i);
            while (!token.empty() && (token.back() == '\n')) token.remove_suffix(1);
            std::uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
            if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
            return value;
        }
        i = end;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> readStartTime(int processDir) {
    UniqueFd fd(::openat(processDir, "stat", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    char buffer[4096];
    std::size_t done = 0;
    while (done < sizeof buffer) {
        ssize_t got = ::read(fd.get(), buffer + done, sizeof buffer - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return parseStartTime(std::string_view(buffer, done));
}

}  // namespace

ProcessInspector::ProcessInspector(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

std::optional<std::uint64_t> ProcessInspector::startTime(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    UniqueFd dir(::open((procRoot_ / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    return readStartTime(dir.get());
}

bool ProcessInspector::isSameProcess(pid_t pid, std::uint64_t expected) const {
    auto now = startTime(pid);
    return now && *now == expected;
}

ProcessLookup ProcessInspector::openExecutable(pid_t pid, std::optional<std::uint64_t> expectedStartTime) const {
    ProcessLookup lookup;
    if (pid <= 0) {
        lookup.detail = "invalid process id";
        return lookup;
    }
    // Everything is read relative to one handle on the process's folder: once that process
    // has ended, reads through the handle fail even if the pid is handed out again.
    UniqueFd dir(::open((procRoot_ / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        lookup.detail = "no process " + std::to_string(pid);
        return lookup;
    }
    auto before = readStartTime(dir.get());
    if (!before) {
        lookup.detail = "process " + std::to_string(pid) + " ended";
        return lookup;
    }
    if (expectedStartTime && *before != *expectedStartTime) {
        lookup.status = ProcessLookupStatus::processChanged;
        lookup.detail = "process " + std::to_string(pid) + " is not the one identified before";
        return lookup;
    }

    auto descriptor = std::make_shared<UniqueFd>(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    int openError = errno;
    char target[4096];
    ssize_t length = ::readlinkat(dir.get(), "exe", target, sizeof target - 1);

    auto after = readStartTime(dir.get());
    if (!after) {
        lookup.detail = "process " + std::to_string(pid) + " ended";
        return lookup;
    }
    if (*after != *before) {
        lookup.status = ProcessLookupStatus::processChanged;
        lookup.detail = "process " + std::to_string(pid) + " was replaced while it was inspected";
        return lookup;
    }
    if (!*descriptor || length <= 0) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "cannot open the executable of process " + std::to_string(pid) + ": " +
                        std::strerror(*descriptor ? errno : openError);
        return lookup;
    }
    struct stat info {};
    if (::fstat(descriptor->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "the executable of process " + std::to_string(pid) + " is not a regular file";
        return lookup;
    }
    lookup.status = ProcessLookupStatus::ok;
    lookup.executable =
        ProcessExecutable{std::move(descriptor), std::filesystem::path(std::string(target, length)), *before};
    return lookup;
}

}  // namespace quillmar::platform
