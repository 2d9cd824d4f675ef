#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/security/ConnectionHolding.h"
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

    // Which file the process runs, looked at through the link and nothing more (no path, no
    // descriptor); absent when it cannot be looked at or is no regular file.
    std::optional<ExecutableFile> executableFile() const;

    // How the process holds the Unix socket whose inode is `socketInode` (its end of a
    // connection), read after whatever the caller read before about the program it runs.
    ConnectionHolding holding(ino_t socketInode) const;

    // Whether the process is traced and how it was started; absent when its status cannot
    // be read.
    std::optional<ProcessExecutionState> executionState() const;

private:
    UniqueFd folder_;
    pid_t pid_ = 0;
};

}  // namespace quillmar::platform
