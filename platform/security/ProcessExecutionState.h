#pragma once

#include <sys/types.h>

#include <optional>

namespace quillmar::platform {

// How a process runs, as far as who could have changed its code matters.
struct ProcessExecutionState {
    // The process tracing it ("TracerPid" of its status); 0 when none.
    pid_t tracerPid = 0;
    // Whether the kernel started its executable in secure-execution mode (AT_SECURE in its
    // auxiliary vector): true for a set-user-ID or set-group-ID start, where the loader
    // ignores LD_PRELOAD and its kin and the process's own user cannot attach to it. Absent
    // when the vector cannot be read (only the process's own user and root may read it).
    std::optional<bool> secureExecution;
};

}  // namespace quillmar::platform
