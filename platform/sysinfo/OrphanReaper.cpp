#include "platform/sysinfo/OrphanReaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::platform {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr int kRounds = 8;

// Reaps `pid` if it has ended; true once it has.
bool reaped(pid_t pid) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    return ended == pid || (ended < 0 && errno == ECHILD);
}

}  // namespace

bool OrphanReaper::adoptOrphans() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::vector<pid_t> OrphanReaper::children(const std::function<bool(pid_t)>& keep) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    ProcProcessTable table;
    for (const pid_t pid : table.allPids()) {
        const auto info = table.taskAllInfo(pid);
        if (!info || info->bsd.parentPid != self) continue;
        if (keep && keep(pid)) continue;
        found.push_back(pid);
    }
    return found;
}

void OrphanReaper::end(const std::vector<pid_t>& children, std::chrono::milliseconds grace) {
    // Our children keep their numbers until we reap them, so signalling by number is safe here.
    std::vector<pid_t> running;
    for (const pid_t child : children) {
        if (::kill(child, SIGTERM) == 0 || errno != ESRCH) running.push_back(child);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!running.empty()) {
        std::erase_if(running, reaped);
        if (running.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    for (const pid_t child : running) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

std::vector<pid_t> OrphanReaper::endChildren(const std::function<bool(pid_t)>& keep, std::chrono::milliseconds grace) {
    std::vector<pid_t> ended;
    // Each round ends a generation; a few rounds are plenty for anything that does not keep
    // starting new processes on purpose.
    for (int round = 0; round < kRounds; ++round) {
        const auto left = children(keep);
        if (left.empty()) break;
        end(left, grace);
        ended.insert(ended.end(), left.begin(), left.end());
    }
    return ended;
}

}  // namespace quillmar::platform
