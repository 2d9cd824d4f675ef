#include "daemon/update/ProcProcessListing.h"

namespace quillmar::update {

ProcProcessListing::ProcProcessListing(std::filesystem::path procRoot) : table_(std::move(procRoot)) {}

std::optional<ListedProcess> ProcProcessListing::process(pid_t pid) {
    auto info = table_.taskAllInfo(pid);
    // A process that has exited but is not yet reaped runs nothing: its name alone would
    // still match what the probes look for.
    if (!info || info->bsd.ended) return std::nullopt;
    ListedProcess process{pid, info->bsd.uid, {}};
    if (auto line = table_.commandLine(pid)) process.commandLine = line->joined();
    // Kernel threads have no arguments; "ps" shows their name in brackets.
    if (process.commandLine.empty()) process.commandLine = "[" + info->bsd.name + "]";
    return process;
}

std::vector<ListedProcess> ProcProcessListing::allProcesses() {
    std::vector<ListedProcess> processes;
    for (pid_t pid : table_.allPids()) {
        if (auto process = this->process(pid)) processes.push_back(std::move(*process));
    }
    return processes;
}

}  // namespace quillmar::update
