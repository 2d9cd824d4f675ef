#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/ProcessExecutionState.h"
#include "platform/security/ProcessLookup.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

// One handle on a process's folder below the proc root ("/proc/<pid>"). The kernel ties the
// handle to the process the pid named when it was opened: once that process has been reaped,
// nothing below the handle can be read any more, even after its pid has been handed to
// another process. Everything read through one handle is therefore about one process; which
// process that is has to be established once, for the moment the handle was opened (by its
// start time, or by the kernel's handle on the expected process still running afterwards).
// Who a process is among its relatives, from one read of its "stat".
struct ProcessLineage {
    std::string name;  // as the start of its program set it, or the process itself since
    pid_t parent = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot, field 22

    bool operator==(const ProcessLineage&) const = default;
};

class ProcessFolder {
public:
    enum class Keep { descriptor, description };

    // Not open when there is no such process (or the pid is not positive).
    static ProcessFolder open(const std::filesystem::path& procRoot, pid_t pid);

    bool isOpen() const { return static_cast<bool>(folder_); }
    pid_t pid() const { return pid_; }

    // Clock ticks after boot, field 22 of "stat"; absent once the process is gone.
    std::optional<std::uint64_t> startTime() const;

    // The executable the process runs: opened (the descriptor is kept) or only described.
    // The status is ok or executableUnavailable; `startTime` is what the caller established.
    ProcessLookup executable(Keep keep, std::uint64_t startTime) const;

    // The process's name, parent and start time; absent once the process is gone.
    std::optional<ProcessLineage> lineage() const;

    // Whether the process is traced and how it was started; absent when its status cannot
    // be read.
    std::optional<ProcessExecutionState> executionState() const;

private:
    UniqueFd folder_;
    pid_t pid_ = 0;
};

}  // namespace quillmar::platform
