#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/security/ExecutableFile.h"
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
};

struct ProcessLookup {
    ProcessLookupStatus status = ProcessLookupStatus::processGone;
    std::optional<ProcessExecutable> executable;  // present when status is ok
    std::string detail;
};

}  // namespace quillmar::platform
