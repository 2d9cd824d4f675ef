#pragma once

#include <filesystem>

#include "daemon/update/ProcessListing.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::update {

// The process table of platform/sysinfo plus each process's command line from
// "<proc>/<pid>/cmdline".
class ProcProcessListing final : public ProcessListing {
public:
    explicit ProcProcessListing(std::filesystem::path procRoot = "/proc");

    std::vector<ListedProcess> allProcesses() override;
    std::optional<ListedProcess> process(pid_t pid) override;

private:
    platform::ProcProcessTable table_;
};

}  // namespace quillmar::update
