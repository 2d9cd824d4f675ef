/*
 * Reads a process's identity from its folder below `procRoot_` and signals it only while that
 * identity still holds. `identity` takes the start time from the stat line through `parseStat`,
 * then adds the folder's owner and the program link. `signal` pins the process number with a pidfd
 * before it calls `identity` again, and that order is what makes the comparison meaningful. The
 * simulated application list at the end is separate and guarded by its own mutex.
 */
#include "platform/storage/DepartureProcesses.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quillmar::platform {

ProcProcessInspector::ProcProcessInspector(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

pid_t ProcProcessInspector::ownProcessID() const {
    return ::getpid();
}

uid_t ProcProcessInspector::ownUserID() const {
    return ::getuid();
}

std::optional<ProcProcessInspector::StatFields> ProcProcessInspector::parseStat(const std::string& line) {
    // With "42 (a) b) S 1 ..." the last parenthesis is at index 8, so reading starts at index 10,
    // on the state letter.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    StatFields fields;
    // After the command: state (3), then fields 4 to 21, then starttime (22).
    for (int index = 3; index <= 22; ++index) {
        if (!(rest >> field)) return std::nullopt;
        if (index == 3) {
            if (field.size() != 1) return std::nullopt;
            fields.state = field[0];
        }
        if (index == 22) {
            const auto end = field.data() + field.size();
            const auto parsed = std::from_chars(field.data(), end, fields.startTime);
            // The whole field must be a number that fits: "12x" stops early and an overflow sets
            // `ec`, and both reject the line.
            if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
        }
    }
    return fields;
}

std::optional<ProcessIdentity> ProcProcessInspector::identity(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    const auto folder = procRoot_ / std::to_string(pid);
    std::ifstream statFile(folder / "stat");
    std::string line;
    if (!statFile || !std::getline(statFile, line)) return std::nullopt;
    const auto fields = parseStat(line);
    // A zombie keeps its stat entry until its parent reaps it, so a readable line alone does not
    // prove the process still runs.
    if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    ProcessIdentity identity{pid, fields->startTime, {}, info.st_uid};
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(folder / "exe", error);
    // An unreadable link leaves the program empty but keeps the identity, which then differs from
    // one taken while the link was readable.
    if (!error) identity.executable = exe.string();
    return identity;
}

SignalOutcome ProcProcessInspector::signal(const ProcessIdentity& expected, int signalNumber) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, expected.pid, 0));
    if (pidfd < 0) return errno == ESRCH ? SignalOutcome::gone : SignalOutcome::refused;
    // The pidfd now names one process for good; whatever is read from here on is about it, or
    // about a later one, which the comparison turns away.
    const auto now = identity(expected.pid);
    // Each branch sets the outcome before the descriptor is closed, because `close` may overwrite
    // `errno`.
    SignalOutcome outcome = SignalOutcome::sent;
    if (!now)
        outcome = SignalOutcome::gone;
    else if (*now != expected)
        outcome = SignalOutcome::changed;
    else if (::syscall(SYS_pidfd_send_signal, pidfd, signalNumber, nullptr, 0) != 0)
        outcome = errno == ESRCH ? SignalOutcome::gone : SignalOutcome::refused;
    ::close(pidfd);
    return outcome;
}

std::vector<WindowedApplication> SimulatedRunningApplications::regularApplications() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released.
    return applications_;
}

void SimulatedRunningApplications::set(std::vector<WindowedApplication> applications) {
    std::lock_guard lock(mutex_);
    applications_ = std::move(applications);
}

}  // namespace quillmar::platform
