#include "platform/security/ProcessFolder.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace quillmar::platform {
namespace {

// Reads a small file below a process's folder into `buffer` (at most `size` bytes) until
// `enough` says what has been read holds what is wanted, or the file ends; without touching
// the heap, and without the extra read that would only report the end: these reads happen
// for every request on the daemon's socket. Absent when the file cannot be opened or read.
template <typename Enough>
std::optional<std::string_view> readUntil(int folder, const char* name, char* buffer, std::size_t size,
                                          const Enough& enough) {
    const UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd.get(), buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        if (enough(std::string_view(buffer, done))) break;
    }
    return std::string_view(buffer, done);
}

// A numeric field of "stat", counted from 1 (4 is the parent, 22 the start time).
// The second field (the command name in parentheses) may itself hold spaces and parentheses,
// so counting starts after its last ")". Of a file read only in part (`whole` false) the field
// counts only once something follows it; and the ")" found is then the right one too: the
// name is at most 15 characters, too short to hold the 20 fields that must follow its closing
// parenthesis.
std::optional<std::uint64_t> parseStatField(std::string_view stat, int wanted, bool whole) {
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        std::size_t end = rest.find(' ', i);
        if (end == std::string_view::npos) {
            if (!whole) return std::nullopt;
            end = rest.size();
        }
        ++field;
        if (field == wanted) {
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

constexpr int kParentField = 4;
constexpr int kStartTimeField = 22;

std::optional<std::uint64_t> parseStartTime(std::string_view stat, bool whole) {
    return parseStatField(stat, kStartTimeField, whole);
}

constexpr std::string_view kTracerField = "\nTracerPid:";

// "TracerPid:\t<pid>" of the status file; `status` starts with a line break of our own, so
// that the field matches on the first line too.
std::optional<pid_t> parseTracerPid(std::string_view status) {
    const auto at = status.find(kTracerField);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = status.substr(at + kTracerField.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    pid_t tracer = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), tracer);
    if (error != std::errc() || end == rest.data() || tracer < 0) return std::nullopt;
    return tracer;
}

// Whether the status file read so far holds the whole "TracerPid" line (it comes early; the
// rest, most of the file, is not needed).
bool holdsTracerPid(std::string_view status) {
    const auto field = status.find(kTracerField);
    return field != std::string_view::npos && status.find('\n', field + kTracerField.size()) != std::string_view::npos;
}

// The auxiliary vector is a list of (type, value) pairs of the native word size, ended by
// AT_NULL. Calls `found` with the type and value of each pair up to the end; stops when it
// returns true.
template <typename Found>
void forEachAuxiliaryPair(std::string_view auxv, const Found& found) {
    constexpr std::size_t kPair = 2 * sizeof(unsigned long);
    for (std::size_t at = 0; at + kPair <= auxv.size(); at += kPair) {
        unsigned long type = 0;
        unsigned long value = 0;
        std::memcpy(&type, auxv.data() + at, sizeof type);
        std::memcpy(&value, auxv.data() + at + sizeof type, sizeof value);
        if (found(type, value) || type == AT_NULL) return;
    }
}

std::optional<bool> parseSecureExecution(std::string_view auxv) {
    std::optional<bool> secure;
    forEachAuxiliaryPair(auxv, [&](unsigned long type, unsigned long value) {
        if (type == AT_SECURE) secure = value != 0;
        return secure.has_value();
    });
    return secure;
}

// Whether the pairs read so far tell AT_SECURE or end the vector.
bool settlesSecureExecution(std::string_view auxv) {
    bool settled = false;
    forEachAuxiliaryPair(auxv, [&](unsigned long type, unsigned long) {
        settled = type == AT_SECURE || type == AT_NULL;
        return settled;
    });
    return settled;
}

}  // namespace

ProcessFolder ProcessFolder::open(const std::filesystem::path& procRoot, pid_t pid) {
    ProcessFolder folder;
    if (pid <= 0) return folder;
    folder.pid_ = pid;
    // Built on the stack: this runs for every request on the daemon's socket.
    char path[PATH_MAX];
    const auto& root = procRoot.native();
    if (root.size() + 16 < sizeof path) {
        std::memcpy(path, root.data(), root.size());
        path[root.size()] = '/';
        const auto [end, error] = std::to_chars(path + root.size() + 1, path + sizeof path - 1, pid);
        *end = '\0';
        folder.folder_.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        folder.folder_.reset(::open((procRoot / std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return folder;
}

std::optional<std::uint64_t> ProcessFolder::startTime() const {
    if (!folder_) return std::nullopt;
    char buffer[4096];
    const auto stat = readUntil(folder_.get(), "stat", buffer, sizeof buffer,
                                [](std::string_view part) { return parseStartTime(part, false).has_value(); });
    if (!stat) return std::nullopt;
    return parseStartTime(*stat, true);
}

ProcessLookup ProcessFolder::executable(Keep keep, std::uint64_t startTime) const {
    ProcessLookup lookup;
    if (!folder_) {
        lookup.detail = "no process " + std::to_string(pid_);
        return lookup;
    }
    // Described only: the file is looked at through the link, nothing stays open.
    std::shared_ptr<UniqueFd> descriptor;
    struct stat info {};
    bool looked = false;
    int lookError = 0;
    if (keep == Keep::descriptor) {
        descriptor = std::make_shared<UniqueFd>(::openat(folder_.get(), "exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        lookError = errno;
        looked = *descriptor && ::fstat(descriptor->get(), &info) == 0;
        if (*descriptor && !looked) lookError = errno;
    } else {
        looked = ::fstatat(folder_.get(), "exe", &info, 0) == 0;
        lookError = errno;
    }
    char target[PATH_MAX];
    const ssize_t length = looked ? ::readlinkat(folder_.get(), "exe", target, sizeof target - 1) : -1;
    if (!looked || length <= 0) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "cannot open the executable of process " + std::to_string(pid_) + ": " +
                        std::strerror(looked ? errno : lookError);
        return lookup;
    }
    if (!S_ISREG(info.st_mode)) {
        lookup.status = ProcessLookupStatus::executableUnavailable;
        lookup.detail = "the executable of process " + std::to_string(pid_) + " is not a regular file";
        return lookup;
    }
    lookup.status = ProcessLookupStatus::ok;
    lookup.executable = ProcessExecutable{
        std::move(descriptor), std::filesystem::path(std::string_view(target, static_cast<std::size_t>(length))),
        startTime, ExecutableFile::of(info)};
    return lookup;
}

std::optional<ProcessLineage> ProcessFolder::lineage() const {
    if (!folder_) return std::nullopt;
    char buffer[4096];
    const auto stat = readUntil(folder_.get(), "stat", buffer, sizeof buffer,
                                [](std::string_view part) { return parseStartTime(part, false).has_value(); });
    if (!stat) return std::nullopt;
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    const auto parent = parseStatField(*stat, kParentField, true);
    const auto startTime = parseStartTime(*stat, true);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || !parent || !startTime)
        return std::nullopt;
    return ProcessLineage{std::string(stat->substr(open + 1, close - open - 1)), static_cast<pid_t>(*parent),
                          *startTime};
}

std::optional<ProcessExecutionState> ProcessFolder::executionState() const {
    if (!folder_) return std::nullopt;
    // A line break of our own first, so that the field matches on the first line too.
    char buffer[4096];
    buffer[0] = '\n';
    const auto status = readUntil(folder_.get(), "status", buffer + 1, sizeof buffer - 1, [&](std::string_view part) {
        return holdsTracerPid({buffer, part.size() + 1});
    });
    const auto tracer = status ? parseTracerPid({buffer, status->size() + 1}) : std::nullopt;
    if (!tracer) return std::nullopt;
    ProcessExecutionState state;
    state.tracerPid = *tracer;
    alignas(unsigned long) char auxv[8192];
    if (const auto pairs = readUntil(folder_.get(), "auxv", auxv, sizeof auxv, settlesSecureExecution)) {
        state.secureExecution = parseSecureExecution(*pairs);
    }
    return state;
}

}  // namespace quillmar::platform
