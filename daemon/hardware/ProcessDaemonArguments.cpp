/*
 * Reads this process's own argument list through the process table once, under a once flag, and
 * gives each caller a copy; a read that yields nothing leaves the list empty for good.
 */
#include "daemon/hardware/ProcessDaemonArguments.h"

#include <unistd.h>

#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::hardware {

ProcessDaemonArguments::ProcessDaemonArguments(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

std::vector<std::string> ProcessDaemonArguments::arguments() const {
    std::call_once(once_, [this] {
        if (auto line = platform::ProcProcessTable(procRoot_).commandLine(::getpid()))
            arguments_ = std::move(line->arguments);
    });
    return arguments_;
}

}  // namespace quillmar::hardware
