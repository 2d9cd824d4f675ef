/*
 * Probes, identifies and signals one process at a time, using kill for existence and delivery and
 * the proc root for owner and command line.
 */
#include "daemon/hardware/ProcessSignaling.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::hardware {

ProcProcessSignaling::ProcProcessSignaling(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

bool ProcProcessSignaling::exists(pid_t pid) {
    // To kill, zero and negative ids mean process groups or every process, so they are refused
    // here and in signal().
    if (pid <= 0) return false;
    // EPERM means the process is there but may not be signalled, which still counts as existing.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<uid_t> ProcProcessSignaling::ownerUID(pid_t pid) {
    std::ifstream status(procRoot_ / std::to_string(pid) / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0;
        // The line lists the real, effective, saved and filesystem ids in that order; only the
        // real one is taken.
        if (fields >> real) return static_cast<uid_t>(real);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> ProcProcessSignaling::commandLine(pid_t pid) {
    auto line = platform::ProcProcessTable(procRoot_).commandLine(pid);
    if (!line) return std::nullopt;
    return line->joined();
}

bool ProcProcessSignaling::signal(pid_t pid, int signalNumber) {
    if (pid <= 0) return false;
    return ::kill(pid, signalNumber) == 0;
}

}  // namespace quillmar::hardware
