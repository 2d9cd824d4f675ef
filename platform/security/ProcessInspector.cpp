#include "platform/security/ProcessInspector.h"

#include <string>

namespace quillmar::platform {

ProcessInspector::ProcessInspector(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

ProcessFolder ProcessInspector::openFolder(pid_t pid) const {
    return ProcessFolder::open(procRoot_, pid);
}

std::optional<std::uint64_t> ProcessInspector::startTime(pid_t pid) const {
    return openFolder(pid).startTime();
}

bool ProcessInspector::isSameProcess(pid_t pid, std::uint64_t expected) const {
    auto now = startTime(pid);
    return now && *now == expected;
}

ProcessLookup ProcessInspector::openExecutable(pid_t pid, std::optional<std::uint64_t> expectedStartTime) const {
    return lookUp(pid, expectedStartTime, ProcessFolder::Keep::descriptor);
}

ProcessLookup ProcessInspector::describeExecutable(pid_t pid) const {
    return lookUp(pid, std::nullopt, ProcessFolder::Keep::description);
}

std::optional<ProcessExecutionState> ProcessInspector::executionState(pid_t pid,
                                                                      std::uint64_t expectedStartTime) const {
    const ProcessFolder folder = openFolder(pid);
    if (folder.startTime() != expectedStartTime) return std::nullopt;
    auto state = folder.executionState();
    // Read through the handle on the process's folder: if the process ended meanwhile, the
    // start time can no longer be read and nothing above is trusted.
    if (folder.startTime() != expectedStartTime) return std::nullopt;
    return state;
}

ProcessLookup ProcessInspector::lookUp(pid_t pid, std::optional<std::uint64_t> expectedStartTime,
                                       ProcessFolder::Keep keep) const {
    ProcessLookup lookup;
    if (pid <= 0) {
        lookup.detail = "invalid process id";
        return lookup;
    }
    // Everything is read relative to one handle on the process's folder: once that process
    // has ended, reads through the handle fail even if the pid is handed out again.
    const ProcessFolder folder = openFolder(pid);
    if (!folder.isOpen()) {
        lookup.detail = "no process " + std::to_string(pid);
        return lookup;
    }
    auto before = folder.startTime();
    if (!before) {
        lookup.detail = "process " + std::to_string(pid) + " ended";
        return lookup;
    }
    if (expectedStartTime && *before != *expectedStartTime) {
        lookup.status = ProcessLookupStatus::processChanged;
        lookup.detail = "process " + std::to_string(pid) + " is not the one identified before";
        return lookup;
    }
    ProcessLookup found = folder.executable(keep, *before);
    auto after = folder.startTime();
    if (!after) {
        lookup.detail = "process " + std::to_string(pid) + " ended";
        return lookup;
    }
    if (*after != *before) {
        lookup.status = ProcessLookupStatus::processChanged;
        lookup.detail = "process " + std::to_string(pid) + " was replaced while it was inspected";
        return lookup;
    }
    return found;
}

}  // namespace quillmar::platform
