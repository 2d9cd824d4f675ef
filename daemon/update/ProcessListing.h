#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::update {

// One live process as the installer's probes see it.
struct ListedProcess {
    pid_t pid = 0;
    uid_t uid = 0;            // the real user id
    std::string commandLine;  // arguments joined by spaces
};

// The live processes, in place of "ps -o uid=,command=".
class ProcessListing {
public:
    virtual ~ProcessListing() = default;
    virtual std::vector<ListedProcess> allProcesses() = 0;
    // Absent when no such process exists (any more).
    virtual std::optional<ListedProcess> process(pid_t pid) = 0;
};

}  // namespace quillmar::update
