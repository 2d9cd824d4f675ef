#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/security/ProcessExecutionState.h"
#include "platform/security/ProcessFolder.h"
#include "platform/security/ProcessLookup.h"

namespace quillmar::platform {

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

    // A handle on the process's folder, for callers that read several things about one
    // process; see ProcessFolder for what it does and does not establish.
    ProcessFolder openFolder(pid_t pid) const;

private:
    ProcessLookup lookUp(pid_t pid, std::optional<std::uint64_t> expectedStartTime, ProcessFolder::Keep keep) const;

    std::filesystem::path procRoot_;
};

}  // namespace quillmar::platform
