#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/security/ExecutableFile.h"
#include "platform/security/ProcessExecutionState.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

// The executable a process runs, opened once. Whoever verifies it hashes this descriptor,
// never the path again: the path may have been replaced since the process started.
struct ProcessExecutable {
    std::shared_ptr<UniqueFd> descriptor;  // null when the executable was only described
    std::filesystem::path path;            // where the kernel says it was started from
    std::uint64_t startTime = 0;           // clock ticks after boot, field 22 of "<pid>/stat"
    ExecutableFile file;                   // which file it is, as the kernel showed it then
};

enum class ProcessLookupStatus {
    ok,
    processGone,            // no such process (or it ended while we looked)
    processChanged,         // the pid now belongs to another process than the one expected
    executableUnavailable,  // the process exists but its executable cannot be opened
    executableChanged,      // the process runs another executable than the one seen before
};

struct ProcessLookup {
    ProcessLookupStatus status = ProcessLookupStatus::processGone;
    std::optional<ProcessExecutable> executable;  // present when status is ok
    std::string detail;
};

// Reads what the kernel publishes about processes under a proc root ("/proc" in production,
// a folder laid out the same way in tests).
class ProcessInspector {
public:
    explicit ProcessInspector(std::filesystem::path procRoot = "/proc");

    const std::filesystem::path& procRoot() const { return procRoot_; }

    // The process's start time, absent when there is no such process.
    std::optional<std::uint64_t> startTime(pid_t pid) const;

    // Opens the executable of `pid`. The start time is read before and after, so a pid that
    // was given to another process meanwhile is refused; with `expectedStartTime` the process
    // must also be the one identified earlier.
    ProcessLookup openExecutable(pid_t pid, std::optional<std::uint64_t> expectedStartTime = std::nullopt) const;

    // As openExecutable, but nothing is kept open: the result tells which file the process
    // runs (path, file, start time) and its descriptor is null.
    ProcessLookup describeExecutable(pid_t pid) const;

    // Whether the process is traced and whether it was started in secure-execution mode;
    // absent when `pid` no longer names the process that had `expectedStartTime`.
    std::optional<ProcessExecutionState> executionState(pid_t pid, std::uint64_t expectedStartTime) const;

    // True while `pid` still names the process that had `startTime`.
    bool isSameProcess(pid_t pid, std::uint64_t startTime) const;

private:
    enum class Keep { descriptor, description };
    ProcessLookup lookUp(pid_t pid, std::optional<std::uint64_t> expectedStartTime, Keep keep) const;

    std::filesystem::path procRoot_;
};

}  // namespace quillmar::platform
