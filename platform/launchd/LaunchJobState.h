#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/launchd/LaunchJob.h"

namespace quillmar::platform {

// What launchd knows of a loaded job: its description and its last or current run. The
// process is named by pid and start time together, so a reused pid is never taken for it.
struct LaunchJobState {
    enum class Status { running, exited };

    LaunchJob job;
    Status status = Status::exited;
    pid_t pid = 0;
    std::uint64_t processStartTime = 0;    // clock ticks after boot, as /proc/<pid>/stat has it
    std::optional<int> exitStatus;         // exited normally
    std::optional<int> terminationSignal;  // ended by a signal
    // Every attempt to start the job counts, and the last one that failed says why.
    std::uint64_t starts = 0;
    std::optional<std::string> lastStartError;
    // The process that keeps the job's schedule while it is loaded (none for a job that
    // waits for nothing), named like the job's own process.
    pid_t supervisorPid = 0;
    std::uint64_t supervisorStartTime = 0;

    bool operator==(const LaunchJobState&) const = default;

    nlohmann::json toPropertyList() const;
    static std::optional<LaunchJobState> fromPropertyList(const nlohmann::json& plist);
    // launchctl's "print" text: the label, "state = running|exited", pid, last exit code.
    std::string description() const;
};

}  // namespace quillmar::platform
