#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/CommandLine.h"

namespace quillmar::platform {

// A process's task figures (PROC_PIDTASKINFO).
struct ProcTaskInfo {
    std::uint64_t virtualSize = 0;   // bytes
    std::uint64_t residentSize = 0;  // bytes
    std::uint64_t totalUserNanoseconds = 0;
    std::uint64_t totalSystemNanoseconds = 0;
    std::int32_t threadCount = 0;
};

// A process's identity (the BSD part of PROC_PIDTASKALLINFO).
struct ProcBSDInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;              // the short command name
    std::uint64_t startTicks = 0;  // start time since boot, in clock ticks: tells a reused pid apart
    bool ended = false;            // exited and not yet reaped by its parent (a zombie)
};

struct ProcTaskAllInfo {
    ProcBSDInfo bsd;
    ProcTaskInfo task;
};

// The process list and per-process information (proc_listallpids, proc_name, proc_pidinfo,
// KERN_PROCARGS2).
// A process can end between two calls; every per-process answer is then absent.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual std::vector<pid_t> allPids() = 0;
    virtual std::optional<std::string> name(pid_t pid) = 0;
    virtual std::optional<ProcTaskInfo> taskInfo(pid_t pid) = 0;
    virtual std::optional<ProcTaskAllInfo> taskAllInfo(pid_t pid) = 0;
    // What the process was started with (as it shows its arguments now).
    virtual std::optional<CommandLine> commandLine(pid_t pid) = 0;
    // The bytes the process holds in memory now, as taskInfo() gives them; a table may know a
    // cheaper way to this one figure.
    virtual std::optional<std::uint64_t> residentBytes(pid_t pid) {
        const auto task = taskInfo(pid);
        if (!task) return std::nullopt;
        return task->residentSize;
    }
};

}  // namespace quillmar::platform
