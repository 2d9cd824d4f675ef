#include "daemon/hardware/ProcessSignaling.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillmar::hardware {

ProcProcessSignaling::ProcProcessSignaling(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

bool ProcProcessSignaling::exists(pid_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<uid_t> ProcProcessSignaling::ownerUID(pid_t pid) {
    std::ifstream status(procRoot_ / std::to_string(pid) / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned long real = 0;
        if (fields >> real) return static_cast<uid_t>(real);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> ProcProcessSignaling::commandLine(pid_t pid) {
    std::ifstream file(procRoot_ / std::to_string(pid) / "cmdline", std::ios::binary);
    if (!file) return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    for (char& c : raw) {
        if (c == '\0') c = ' ';
    }
    return raw;
}

bool ProcProcessSignaling::signal(pid_t pid, int signalNumber) {
    if (pid <= 0) return false;
    return ::kill(pid, signalNumber) == 0;
}

}  // namespace quillmar::hardware
