#include "platform/core/ProcessSpawner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace quillmar::platform {
namespace {

using Step = SpawnResult::Step;

// What a child writes on the status pipe: why it could not start, or (from the middle process
// of an orphaned start) the program's pid. Far below PIPE_BUF, so it arrives whole.
struct Report {
    Step step = Step::none;
    int errorNumber = 0;
    pid_t pid = -1;
};

void writeReport(int fd, const Report& report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void failChild(int statusFd, Step step, int errorNumber) {
    writeReport(statusFd, {step, errorNumber, -1});
    ::_exit(127);
}

void waitFor(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Everything the child needs, built before fork: after it, only async-signal-safe calls.
class PreparedChild {
public:
    explicit PreparedChild(const SpawnRequest& request);
    [[noreturn]] void run(int statusFd);
    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return environment_; }

private:
    void enterGroup() const;
    void becomeOrphan(int statusFd) const;
    int placeDescriptors(int statusFd);
    void closeOtherDescriptors(int statusFd) const;
    static void resetSignals();

    const SpawnRequest& request_;
    std::vector<std::string> argumentStorage_;
    std::vector<char*> argv_;
    std::vector<std::string> environmentStorage_;
    std::vector<char*> envp_;
    char** environment_ = environ;
    std::vector<int> moved_;        // our descriptors, once copied above every target
    std::vector<int> keptTargets_;  // targets above standard error, ascending
    int aboveTargets_ = 3;
};

PreparedChild::PreparedChild(const SpawnRequest& request) : request_(request), argumentStorage_(request.arguments) {
    if (argumentStorage_.empty()) argumentStorage_.push_back(request.executable);
    for (auto& argument : argumentStorage_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    if (request.environment) {
        environmentStorage_ = *request.environment;
        for (auto& entry : environmentStorage_) envp_.push_back(entry.data());
        envp_.push_back(nullptr);
        environment_ = envp_.data();
    }
    moved_.resize(request.descriptors.size(), -1);
    for (const auto& [target, ours] : request.descriptors) {
        aboveTargets_ = std::max(aboveTargets_, target + 1);
        if (target > STDERR_FILENO) keptTargets_.push_back(target);
    }
    std::sort(keptTargets_.begin(), keptTargets_.end());
}

void PreparedChild::run(int statusFd) {
    enterGroup();
    if (request_.orphaned) becomeOrphan(statusFd);
    statusFd = placeDescriptors(statusFd);
    if (request_.otherDescriptors == SpawnRequest::OtherDescriptors::closed) closeOtherDescriptors(statusFd);
    resetSignals();
    if (request_.workingDirectory && ::chdir(request_.workingDirectory->c_str()) != 0)
        failChild(statusFd, Step::workingDirectory, errno);
    if (const auto& identity = request_.identity) {
        if (::setgroups(identity->groups.size(), identity->groups.data()) != 0 || ::setgid(identity->gid) != 0 ||
            ::setuid(identity->uid) != 0)
            failChild(statusFd, Step::identity, errno);
    }
    ::execve(request_.executable.c_str(), argv_.data(), environment_);
    failChild(statusFd, Step::exec, errno);
}

void PreparedChild::enterGroup() const {
    switch (request_.group) {
        case SpawnRequest::Group::inherited:
            return;
        case SpawnRequest::Group::own:
            ::setpgid(0, 0);
            return;
        case SpawnRequest::Group::ownSession:
            ::setsid();
            return;
    }
}

// The middle process tells the program's pid and ends; the program goes on without a parent.
void PreparedChild::becomeOrphan(int statusFd) const {
    const pid_t program = ::fork();
    if (program < 0) failChild(statusFd, Step::fork, errno);
    if (program == 0) return;
    writeReport(statusFd, {Step::none, 0, program});
    ::_exit(0);
}

// Every descriptor (and the status pipe) is first copied above all target numbers, so placing
// one never overwrites another that is still to be placed. Returns where the status pipe is now.
int PreparedChild::placeDescriptors(int statusFd) {
    const int movedStatus = ::fcntl(statusFd, F_DUPFD_CLOEXEC, aboveTargets_);
    if (movedStatus < 0) failChild(statusFd, Step::descriptors, errno);
    for (std::size_t i = 0; i < request_.descriptors.size(); ++i) {
        moved_[i] = ::fcntl(request_.descriptors[i].second, F_DUPFD_CLOEXEC, aboveTargets_);
        if (moved_[i] < 0) failChild(movedStatus, Step::descriptors, errno);
    }
    for (std::size_t i = 0; i < request_.descriptors.size(); ++i) {
        if (::dup2(moved_[i], request_.descriptors[i].first) < 0) failChild(movedStatus, Step::descriptors, errno);
    }
    return movedStatus;
}

// The status pipe lies above every target, so it comes last in the ascending list it keeps.
void PreparedChild::closeOtherDescriptors(int statusFd) const {
    unsigned int from = STDERR_FILENO + 1;
    auto keep = [&from](int fd) {
        const auto kept = static_cast<unsigned int>(fd);
        if (kept < from) return;
        if (kept > from) ::close_range(from, kept - 1, 0);
        from = kept + 1;
    };
    for (int target : keptTargets_) keep(target);
    keep(statusFd);
    ::close_range(from, ~0u, 0);
}

void PreparedChild::resetSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Reads the children's reports until every copy of the pipe has closed: at the exec of the
// program, or when the children ended.
void readReports(int fd, SpawnResult& result) {
    Report report;
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(fd, reinterpret_cast<char*>(&report) + have, sizeof report - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        have += static_cast<std::size_t>(got);
        if (have < sizeof report) continue;
        have = 0;
        if (report.step == Step::none) {
            result.pid = report.pid;
        } else {
            result.failedStep = report.step;
            result.errorNumber = report.errorNumber;
        }
    }
}

// posix_spawn starts the program without copying our address space (the copy and the
// faults after it are most of a fork of a large, many-threaded daemon), but its file actions
// run in order: it takes the requests where that order cannot overwrite a descriptor still to
// be placed, that keep no descriptor above standard error while closing the rest, and that
// need no change of folder or of user (so that every failure is the program's own, and no
// step of a start is left undone).
bool suitsPosixSpawn(const SpawnRequest& request) {
    if (request.orphaned || request.workingDirectory || request.identity) return false;
    for (std::size_t i = 0; i < request.descriptors.size(); ++i) {
        const auto [target, ours] = request.descriptors[i];
        if (request.otherDescriptors == SpawnRequest::OtherDescriptors::closed && target > STDERR_FILENO) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (request.descriptors[j].first == ours && request.descriptors[j].second != ours) return false;
        }
    }
    return true;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Zero, or the error of the first step that could not be recorded.
    int prepare(const SpawnRequest& request) {
        for (const auto& [target, ours] : request.descriptors) {
            if (int error = posix_spawn_file_actions_adddup2(&actions_, ours, target)) return error;
        }
        if (request.otherDescriptors == SpawnRequest::OtherDescriptors::closed) {
            if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return error;
        }
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (request.group == SpawnRequest::Group::own) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attributes_, 0);
        } else if (request.group == SpawnRequest::Group::ownSession) {
            flags |= POSIX_SPAWN_SETSID;
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t byDefault;
        sigemptyset(&byDefault);
        sigaddset(&byDefault, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &byDefault);
        return posix_spawnattr_setflags(&attributes_, flags);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

SpawnResult spawnDirectly(const SpawnRequest& request, PreparedChild& child) {
    SpawnResult result;
    // A descriptor that is not open could otherwise only be told from a failed exec.
    for (const auto& placed : request.descriptors) {
        if (::fcntl(placed.second, F_GETFD) < 0) {
            result.failedStep = Step::descriptors;
            result.errorNumber = errno;
            return result;
        }
    }
    SpawnSetup setup;
    if (int error = setup.prepare(request)) {
        result.failedStep = Step::fork;
        result.errorNumber = error;
        return result;
    }
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, request.executable.c_str(), setup.actions(), setup.attributes(), child.argv(),
                                    child.envp());
    if (error != 0) {
        // The C library has reaped a child that could not start the program.
        result.failedStep = error == EAGAIN || error == ENOMEM ? Step::fork : Step::exec;
        result.errorNumber = error;
        return result;
    }
    result.pid = pid;
    return result;
}

}  // namespace

SpawnResult ProcessSpawner::spawn(const SpawnRequest& request) {
    SpawnResult result;
    PreparedChild child(request);
    if (suitsPosixSpawn(request)) return spawnDirectly(request, child);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        result.failedStep = Step::pipe;
        result.errorNumber = errno;
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.failedStep = Step::fork;
        result.errorNumber = errno;
        ::close(status[0]);
        ::close(status[1]);
        return result;
    }
    if (pid == 0) {
        ::close(status[0]);
        child.run(status[1]);
    }
    // Also from here, so the group exists before the caller might signal it.
    if (request.group == SpawnRequest::Group::own && !request.orphaned) ::setpgid(pid, pid);
    ::close(status[1]);
    if (!request.orphaned) result.pid = pid;
    readReports(status[0], result);
    ::close(status[0]);
    if (request.orphaned || !result.ok()) waitFor(pid);
    return result;
}

}  // namespace quillmar::platform
