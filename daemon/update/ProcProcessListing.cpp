#include "daemon/update/ProcProcessListing.h"

#include "platform/core/AtomicFile.h"

namespace quillmar::update {

ProcProcessListing::ProcProcessListing(std::filesystem::path procRoot)
    : procRoot_(procRoot), table_(std::move(procRoot)) {}

std::optional<ListedProcess> ProcProcessListing::process(pid_t pid) {
    auto info = table_.taskAllInfo(pid);
    if (!info) return std::nullopt;
    ListedProcess process{pid, info->bsd.uid, {}};
    auto arguments = platform::readFileLimited(procRoot_ / std::to_string(pid) / "cmdline", 256 * 1024);
    if (arguments.data) {
        process.commandLine = *arguments.data;
        while (!process.commandLine.empty() && process.commandLine.back() == '\0') process.commandLine.pop_back();
        for (char& c : process.commandLine)
            if (c == '\0') c = ' ';
    }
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
