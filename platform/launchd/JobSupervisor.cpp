/*
 * Runs one loaded job from a signal loop in its own process. run() claims the job's record in the
 * store, makes the first start if asked, and hands over to runSchedule(), which sleeps until a
 * signal or a due time. A start goes through startJob() and spawnJob(); an end arrives as SIGCHLD,
 * passes reapEndedJob() and jobEnded(), and may set the next restart time. Other processes share
 * the record, so after the claim it is changed only while it still names this supervisor.
 */
#include "platform/launchd/JobSupervisor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/core/ProcessSpawner.h"
#include "platform/core/WriteAll.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/RestartThrottle.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/UniqueFd.h"
#include "platform/sysinfo/OrphanReaper.h"
#include "platform/sysinfo/ProcProcessTable.h"

namespace quillmar::platform {
namespace {

// Without anything to wait for, the supervisor still looks now and then whether its job is
// still loaded (a host root that was deleted takes the state with it, and no signal comes).
constexpr auto kLongestWait = std::chrono::seconds(5);

// The supervisor of another job, which a job may have started by loading that job: it keeps
// running for that job.
bool isSupervisor(pid_t pid) {
    const auto line = ProcProcessTable().commandLine(pid);
    // The size check guards both index reads. A process whose command line cannot be read counts
    // as no supervisor, so endLeftovers() does not spare it.
    return line && line->arguments.size() >= 2 && line->arguments[0] == JobSupervisor::kProcessName &&
           line->arguments[1] == DetachedLaunchd::kSuperviseArgument;
}

// The caller owns the descriptor, which is -1 on failure. The supervisor opens the file itself,
// before the spawn switches to the job's user, and mode 0600 matters only when the file is
// created.
int openOutput(const std::optional<std::filesystem::path>& path) {
    if (!path) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Appended, never truncated: a job restarted for the same file keeps what it wrote before.
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// Decodes the raw status from waitpid(): on Linux 256 gives "exit status 1" and 9 gives "signal
// 9".
std::string describeEnd(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string spawnFailure(const SpawnResult& spawned) {
    const std::string reason = std::strerror(spawned.errorNumber);
    switch (spawned.failedStep) {
        case SpawnResult::Step::pipe:
            return "cannot create a pipe: " + reason;
        case SpawnResult::Step::fork:
            return "fork failed: " + reason;
        case SpawnResult::Step::descriptors:
            return "cannot open the job's output: " + reason;
        case SpawnResult::Step::identity:
            return "cannot switch to the job's user: " + reason;
        default:
            return "cannot execute the program: " + reason;
    }
}

// The account a job names, as the spawn needs it; the reason when it cannot be run as it.
std::optional<std::string> accountFor(const std::string& name, std::optional<SpawnRequest::Identity>& identity,
                                      std::vector<std::string>& environment) {
    // The strings that `entry` points to live in this buffer, so it must outlast the last use of
    // `found`. A zero return with a null `found` means the name is unknown.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "no such user: " + name;
    environment.push_back(std::string("HOME=") + found->pw_dir);
    environment.push_back("USER=" + name);
    environment.push_back("LOGNAME=" + name);
    // The supervisor already runs as this user: `identity` stays empty and no switch is asked for,
    // but HOME, USER and LOGNAME are set all the same.
    if (found->pw_uid == ::geteuid()) return std::nullopt;
    if (::geteuid() != 0) return "only root can run a job as " + name;
    SpawnRequest::Identity switched;
    switched.uid = found->pw_uid;
    switched.gid = found->pw_gid;
    // 64 is a first guess. For an account in 80 groups the first call fails and sets `count` to
    // 80, and the second call fits. For one in 3 groups the final resize cuts the list from 64 to
    // 3.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), found->pw_gid, groups.data(), &count) < 0)
            return "cannot list the groups of " + name;
    }
    groups.resize(static_cast<std::size_t>(count));
    switched.groups = std::move(groups);
    identity = std::move(switched);
    return std::nullopt;
}

}  // namespace

// `root` is copied into root_ and only then moved into store_. This holds because members are
// initialised in the order of their declaration, root_ before store_.
JobSupervisor::JobSupervisor(HostRoot root, ToolPaths tools, std::string label)
    : root_(root), tools_(std::move(tools)), label_(std::move(label)), store_(std::move(root)) {}

int JobSupervisor::run(int reportFd, FirstStart first) {
    // Closes the descriptor, so it can be called only once; each path through run() does so
    // exactly once. FD_CLOEXEC below keeps the job from holding the descriptor open after its
    // exec.
    auto report = [reportFd](const std::string& message) {
        writeAll(reportFd, message);
        ::close(reportFd);
    };
    ::fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    // Blocked before claim() publishes this pid, because from then on others may signal it. A
    // blocked signal stays pending until sigtimedwait() takes it; unblocked, an early SIGUSR1 or
    // SIGTERM would end the process by default.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);

    std::string error;
    if (!claim(error)) {
        report("E" + error);
        return 1;
    }
    // Has to come before the first start, or processes orphaned early would go to another parent.
    // A failure is only noted, and the job runs anyway.
    if (!OrphanReaper::adoptOrphans())
        store_.note(label_, std::string("cannot take in what the job leaves: ") + std::strerror(errno));
    // The interval counts from the claim, not from the end of a run: with 300, the first interval
    // start is due 300 seconds from here, even when the job also starts now.
    if (job_.startInterval) nextIntervalAt_ = Clock::now() + std::chrono::seconds(*job_.startInterval);
    if (first == FirstStart::now) {
        // A failed first start ends the supervisor, even for a job that is kept alive. The record
        // is released before the report, so whoever reads the "E" already finds it without this
        // supervisor.
        if (auto failure = startJob()) {
            release();
            report("E" + *failure);
            return 1;
        }
        report("P" + std::to_string(child_));
    } else {
        report("L");
    }
    runSchedule();
    release();
    return 0;
}

// A pid can be reused once its process has ended; the start time tells the old process from the
// new one.
bool JobSupervisor::mine(const LaunchJobState& state) const {
    return state.supervisorPid == self_ && state.supervisorStartTime == selfStartTime_;
}

// Reads without the lock, so the answer may be outdated at once. startJob() therefore checks again
// under the lock.
bool JobSupervisor::stillMine() const {
    auto state = store_.read(label_);
    return state && mine(*state);
}

bool JobSupervisor::claim(std::string& error) {
    self_ = ::getpid();
    selfStartTime_ = ProcessInspector().startTime(self_).value_or(0);
    auto guard = store_.lock(label_);
    auto state = store_.read(label_);
    if (!guard.held() || !state) {
        error = "the job is not loaded";
        return false;
    }
    // The check and the write below share one lock, so of two supervisors started together the
    // second sees the first and gives up. A record left by a supervisor that has died, or whose
    // pid now belongs to another process, is taken over.
    if (state->supervisorPid > 0 && !mine(*state) &&
        ProcessInspector().isSameProcess(state->supervisorPid, state->supervisorStartTime)) {
        error = "the job has a supervisor already";
        return false;
    }
    state->supervisorPid = self_;
    state->supervisorStartTime = selfStartTime_;
    if (auto failed = store_.write(*state)) {
        error = *failed;
        return false;
    }
    // The description is copied once, here; a later change to the record's job does not reach this
    // supervisor.
    job_ = state->job;
    return true;
}

// Leaves the job's state without a supervisor, so the next kickstart starts one.
void JobSupervisor::release() {
    auto guard = store_.lock(label_);
    auto state = store_.read(label_);
    // The job may have been unloaded or claimed by another supervisor meanwhile; that record must
    // stay as it is.
    if (!state || !mine(*state)) return;
    state->supervisorPid = 0;
    state->supervisorStartTime = 0;
    store_.write(*state);
}

void JobSupervisor::runSchedule() {
    for (;;) {
        // The loop can end only between runs. While a child exists it goes on waiting, even after
        // an unload, so that the child is reaped.
        if (child_ < 0) {
            if (unloading_ || !stillMine()) return;
            if (!restartAt_ && !nextIntervalAt_) return;  // a job that runs once has run
        }
        // The earliest time wins: a restart due in 3 seconds and an interval due in 40 give a wait
        // of 3, not 5. A time already past gives zero. The wait is split because the nanosecond
        // part must stay below one second: 2.5 s becomes 2 s and 500000000 ns.
        auto wake = Clock::now() + kLongestWait;
        if (child_ < 0 && restartAt_) wake = std::min(wake, *restartAt_);
        if (nextIntervalAt_) wake = std::min(wake, *nextIntervalAt_);
        const auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{
            seconds.count(),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
        // Must be the same signals that run() blocks. A timeout returns -1 and falls to the
        // default case, after which the due times are checked.
        sigset_t handled;
        sigemptyset(&handled);
        for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&handled, signal);
        const int signal = ::sigtimedwait(&handled, nullptr, &timeout);
        switch (signal) {
            case SIGCHLD:
                reapEndedJob();
                break;
            case SIGTERM:
            case SIGINT:
            case SIGHUP:
                // The running child is not signalled here. Clearing both times and setting the
                // flag keeps anything new from starting until it has ended.
                unloading_ = true;
                restartAt_.reset();
                nextIntervalAt_.reset();
                break;
            case SIGUSR1:
                // A kickstart during a run does nothing here. The restart time is cleared before
                // startJob(), not after, because a failed start may set a new one.
                if (child_ < 0 && !unloading_ && stillMine()) {
                    restartAt_.reset();
                    startJob();
                }
                break;
            default:
                break;
        }
        const auto now = Clock::now();
        const bool restartDue = restartAt_ && *restartAt_ <= now;
        const bool intervalDue = nextIntervalAt_ && *nextIntervalAt_ <= now;
        // The steps keep the original rhythm: with interval 60, a time due at 100 and now at 250,
        // it moves to 160, 220 and then 280, and the missed times give one start. The interval
        // must be above zero for the loop to end.
        if (intervalDue) {
            // A run still going when its time comes is not started twice; the next one is due
            // a whole interval later.
            while (*nextIntervalAt_ <= now) *nextIntervalAt_ += std::chrono::seconds(*job_.startInterval);
            if (child_ >= 0) store_.note(label_, "interval: the job still runs, not started again");
        }
        // A restart and an interval due together cause one start. If SIGUSR1 has just started the
        // job, child_ is set and nothing more happens.
        if (child_ < 0 && (restartDue || intervalDue) && !unloading_ && stillMine()) {
            restartAt_.reset();
            startJob();
        }
    }
}

// Several ends can merge into one pending SIGCHLD, so this reaps until nothing is left. Adopted
// orphans are reaped as well, but only the job's own end goes on to jobEnded().
void JobSupervisor::reapEndedJob() {
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG);
        if (ended <= 0) return;
        if (ended == child_) jobEnded(status);
    }
}

void JobSupervisor::jobEnded(int waitStatus) {
    // Measured first, so that time spent ending leftovers does not count as run time.
    const auto lasted = Clock::now() - childStarted_;
    {
        // The lock covers only this block, so others need not wait for it while leftovers get
        // their grace time.
        auto guard = store_.lock(label_);
        auto state = store_.read(label_);
        // Recorded only while this run is still the loaded one (not removed, not restarted).
        if (state && mine(*state) && state->pid == child_ && state->processStartTime == childStartTime_) {
            state->status = LaunchJobState::Status::exited;
            // Both are cleared first, so that no result of an earlier run stays beside the new
            // one.
            state->exitStatus.reset();
            state->terminationSignal.reset();
            if (WIFEXITED(waitStatus)) state->exitStatus = WEXITSTATUS(waitStatus);
            if (WIFSIGNALED(waitStatus)) state->terminationSignal = WTERMSIG(waitStatus);
            store_.write(*state);
        }
    }
    store_.note(label_, "pid " + std::to_string(child_) + " ended: " + describeEnd(waitStatus));
    child_ = -1;
    // Has to finish before any new start: a new run would also be a child of this process and
    // would be ended with the leftovers.
    endLeftovers();
    if (job_.keepAlive && !unloading_) scheduleRestart(lasted);
}

void JobSupervisor::endLeftovers() {
    const auto ended = OrphanReaper::endChildren(isSupervisor, kLeftoverGrace);
    if (ended.empty()) return;
    std::string pids;
    for (const pid_t pid : ended) pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    store_.note(label_, "ended what the job left running: " + pids);
}

void JobSupervisor::scheduleRestart(Clock::duration lasted) {
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(lasted);
    // Counts short runs in a row: three short runs and a long one give 1, 2, 3, 0. A failed start
    // comes in as a run of zero length.
    shortRunsInARow_ = ran < RestartThrottle::kLongRun ? shortRunsInARow_ + 1 : 0;
    restartAt_ = Clock::now() + RestartThrottle::delayAfter(ran, shortRunsInARow_);
}

std::optional<std::string> JobSupervisor::startJob() {
    // Held from the check until the pid is recorded, so another holder of the lock cannot meet a
    // started job that the record does not show yet.
    auto guard = store_.lock(label_);
    auto state = store_.read(label_);
    if (!state || !mine(*state)) return std::string("the job is not loaded");
    pid_t pid = -1;
    auto failure = spawnJob(pid);
    // Counted before the outcome is looked at, so failed attempts are included.
    state->starts += 1;
    if (failure) {
        state->status = LaunchJobState::Status::exited;
        state->lastStartError = *failure;
        store_.write(*state);
        store_.note(label_, "start failed: " + *failure);
        if (job_.keepAlive) scheduleRestart(Clock::duration::zero());
        return failure;
    }
    child_ = pid;
    childStartTime_ = ProcessInspector().startTime(pid).value_or(0);
    childStarted_ = Clock::now();
    state->status = LaunchJobState::Status::running;
    state->pid = pid;
    state->processStartTime = childStartTime_;
    state->exitStatus.reset();
    state->terminationSignal.reset();
    state->lastStartError.reset();
    if (auto written = store_.write(*state)) {
        // A run nobody can see could never be stopped by an unload: it does not stay.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The child is already reaped, so the SIGCHLD it leaves behind finds no run to record.
        child_ = -1;
        store_.note(label_, "start failed: " + *written);
        return "cannot record the job's state";
    }
    store_.note(label_, "started pid " + std::to_string(pid));
    return std::nullopt;
}

std::optional<std::string> JobSupervisor::spawnJob(pid_t& pid) {
    const std::string program = tools_.resolve(job_.executable()).string();
    std::vector<std::string> arguments = job_.programArguments;
    // Without a Program the first argument names the file to run, so it is replaced by the
    // resolved path. With one, the first argument stays as written and serves only as argv[0].
    if (!job_.program) arguments.front() = program;
    // Built from nothing: no variable of the supervisor's own environment is copied in. The job's
    // own variables are added last.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    if (root_.root() != "/") environment.push_back("QUILLMAR_ROOT=" + root_.root().string());
    std::optional<SpawnRequest::Identity> identity;
    if (job_.userName) {
        if (auto refused = accountFor(*job_.userName, identity, environment)) return refused;
    }
    for (const auto& [key, value] : job_.environment) environment.push_back(key + "=" + value);

    auto outputPath = [&](const std::optional<std::string>& path) -> std::optional<std::filesystem::path> {
        if (!path) return std::nullopt;
        return store_.resolve(*path);
    };
    // The three owners keep the descriptors open until the spawn returns and close them on every
    // way out. If both outputs name one file it is opened twice, and O_APPEND puts each write at
    // its end.
    UniqueFd out(openOutput(outputPath(job_.standardOutPath)));
    UniqueFd err(openOutput(outputPath(job_.standardErrorPath)));
    UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!out || !err || !in) return std::string("cannot open the job's output: ") + std::strerror(errno);

    SpawnRequest request;
    request.executable = program;
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.descriptors = {{STDIN_FILENO, in.get()}, {STDOUT_FILENO, out.get()}, {STDERR_FILENO, err.get()}};
    request.otherDescriptors = SpawnRequest::OtherDescriptors::closed;
    request.identity = std::move(identity);
    const SpawnResult spawned = ProcessSpawner::spawn(request);
    if (!spawned.ok()) return spawnFailure(spawned);
    pid = spawned.pid;
    return std::nullopt;
}

}  // namespace quillmar::platform
