#include "platform/security/ProcessInspector.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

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

// Reads a small file below a process's folder whole; absent when it cannot be read.
std::optional<std::string> readProcessFile(int processDir, const char* name, std::size_t limit) {
    UniqueFd fd(::openat(processDir, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string content(limit, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t got = ::read(fd.get(), content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return content;
}

std::optional<std::uint64_t> readStartTime(int processDir) {
    auto stat = readProcessFile(processDir, "stat", 4096);
    if (!stat) return std::nullopt;
    return parseStartTime(*stat);
}

// "TracerPid:\t<pid>" of the status file.
std::optional<pid_t> parseTracerPid(std::string_view status) {
    constexpr std::string_view kField = "\nTracerPid:";
    const auto at = status.find(kField);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = status.substr(at + kField.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    pid_t tracer = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), tracer);
    if (error != std::errc() || end == rest.data() || tracer < 0) return std::nullopt;
    return tracer;
}

// The auxiliary vector is a list of (type, value) pairs of the native word size, ended by
// AT_NULL.
std::optional<bool> parseSecureExecution(std::string_view auxv) {
    constexpr std::size_t kPair = 2 * sizeof(unsigned long);
    for (std::size_t at = 0; at + kPair <= auxv.size(); at += kPair) {
        unsigned long type = 0;
        unsigned long value = 0;
        std::memcpy(&type, auxv.data() + at, sizeof type);
        std::memcpy(&value, auxv.data() + at + sizeof type, sizeof value);
        if (type == AT_NULL) break;
        if (type == AT_SECURE) return value != 0;
    }
    return std::nullopt;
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
    return lookUp(pid, expectedStartTime, Keep::descriptor);
}

ProcessLookup ProcessInspector::describeExecutable(pid_t pid) const {
    return lookUp(pid, std::nullopt, Keep::description);
}

std::optional<ProcessExecutionState> ProcessInspector::executionState(pid_t pid,
                                                                      std::uint64_t expectedStartTime) const {
    if (pid <= 0) return std::nullopt;
    UniqueFd dir(::open((procRoot_ / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || readStartTime(dir.get()) != expectedStartTime) return std::nullopt;
    const auto status = readProcessFile(dir.get(), "status", 16384);
    const auto tracer = status ? parseTracerPid("\n" + *status) : std::nullopt;
    if (!tracer) return std::nullopt;
    ProcessExecutionState state;
    state.tracerPid = *tracer;
    if (const auto auxv = readProcessFile(dir.get(), "auxv", 8192)) state.secureExecution = parseSecureExecution(*auxv);
    // Read through the handle on the process's folder: if the process ended meanwhile, the
    // start time can no longer be read and nothing above is trusted.
    if (readStartTime(dir.get()) != expectedStartTime) return std::nullopt;
    return state;
}

ProcessLookup ProcessInspector::lookUp(pid_t pid, std::optional<std::uint64_t> expectedStartTime, Keep keep) const {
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

    // Described only: the file is looked at through the link, nothing stays open.
    std::shared_ptr<UniqueFd> descriptor;
    struct stat info {};
    bool looked = false;
    int lookError = 0;
    if (keep == Keep::descriptor) {
        descriptor = std::make_shared<UniqueFd>(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        lookError = errno;
        looked = *descriptor && ::fstat(descriptor->get(), &info) == 0;
        if (*descriptor && !looked) lookError = errno;
    } else {
        looked = ::fstatat(dir.get(), "exe", &info, 0) == 0;
        lookError = errno;
    }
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
    if (!looked || length <= 0) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "cannot open the executable of process " + std::to_string(pid) + ": " +
                        std::strerror(looked ? errno : lookError);
        return lookup;
    }
    if (!S_ISREG(info.st_mode)) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "the executable of process " + std::to_string(pid) + " is not a regular file";
        return lookup;
    }
    lookup.status = ProcessLookupStatus::ok;
    lookup.executable = ProcessExecutable{std::move(descriptor), std::filesystem::path(std::string(target, length)),
                                          *before, ExecutableFile::of(info)};
    return lookup;
}

}  // namespace quillmar::platform
