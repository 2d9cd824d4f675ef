/*
 * Finds the processes whose parent is this one by scanning /proc, and ends them in rounds. Each
 * round asks with SIGTERM, waits out the grace period and then kills and reaps what remains. When
 * a child dies, its own children pass to this process if adoptOrphans() succeeded beforehand, so
 * the next round's scan finds them.
 */
#include "platform/core/OrphanReaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
// Each round may wait the full grace period, so a grace of 2 s can add up to 16 s.
constexpr int kRounds = 8;

std::optional<pid_t> number(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number, which passes over /proc entries such as "self".
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// The parent named in /proc/<pid>/stat: the fourth field, after the command in parentheses,
// which may itself hold spaces and parentheses.
std::optional<pid_t> parentOf(pid_t pid) {
    const auto stat = readFileLimited("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat.ok()) return std::nullopt;
    const std::string& text = *stat.data;
    // The last parenthesis closes the command even if the name contains one. In "42 (a) b) S 7 42"
    // the state stands two characters behind it and the next blank three behind, so the field read
    // is 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
    const auto start = text.find(' ', close + 3);
    if (start == std::string::npos) return std::nullopt;
    const auto end = text.find(' ', start + 1);
    return number(std::string_view(text).substr(start + 1, end - start - 1));
}

// Reaps `pid` if it has ended; true once it has.
bool reaped(pid_t pid) {
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended and the caller
    // stops polling for it.
    return ended == pid || (ended < 0 && errno == ECHILD);
}

}  // namespace

bool OrphanReaper::adoptOrphans() {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

std::vector<pid_t> OrphanReaper::children(const std::function<bool(pid_t)>& keep) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto pid = number(entry.path().filename().string());
        if (!pid || parentOf(*pid) != self) continue;
        if (keep && keep(*pid)) continue;
        found.push_back(*pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void OrphanReaper::end(const std::vector<pid_t>& children, std::chrono::milliseconds grace) {
    // Our children keep their numbers until we reap them, so signalling by number is safe here.
    std::vector<pid_t> running;
    for (const pid_t child : children) {
        // ESRCH drops a child that is already gone; after any other failure it is still waited
        // for.
        if (::kill(child, SIGTERM) == 0 || errno != ESRCH) running.push_back(child);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!running.empty()) {
        // Reaping comes before the deadline check, so even a grace of zero collects children that
        // have already ended.
        std::erase_if(running, reaped);
        if (running.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    // The wait after SIGKILL also clears the child's entry from /proc; a zombie would turn up
    // again in the next round's scan.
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

std::optional<std::vector<std::string>> OrphanReaper::arguments(pid_t pid) {
    const auto line = readFileLimited("/proc/" + std::to_string(pid) + "/cmdline", 64 * 1024);
    if (!line.ok()) return std::nullopt;
    std::vector<std::string> arguments;
    std::string_view rest = *line.data;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        // Each argument ends in a NUL, so "ls\0-l\0" gives two, and an empty argument between two
        // NULs is kept.
        arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return arguments;
}

}  // namespace quillmar::platform
