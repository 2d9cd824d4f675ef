/*
 * Keeps a record of each launch job in a store and has a separate supervisor process run the job,
 * so a request becomes a change of the record plus a signal or a newly spawned supervisor. Loading
 * writes the record under the label's lock; submitting then spawns the supervisor and waits on a
 * pipe for its answer, as does bootstrapping a job that has something to start it. When that start
 * fails, the record is erased again. Later calls know supervisor and job by the pid and start time
 * in the record, checked against the process table. Removal erases the record before it signals
 * anyone.
 */
#include "platform/launchd/DetachedLaunchd.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/core/ProcessSpawner.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {
namespace {

// How long a kickstart waits for the supervisor to start the job it asked for.
constexpr auto kKickstartWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);
// startAgain compares the end of a failure message with this text to decide on another attempt, so
// the wording has to match what the supervisor reports.
constexpr const char* kAlreadySupervised = "the job has a supervisor already";

// How long a stop waits after SIGTERM before it kills a job that names no "ExitTimeOut".
constexpr auto kDefaultStopGrace = std::chrono::seconds(5);

std::chrono::milliseconds stopGrace(const LaunchJob& job) {
    // A job that names 0 gets no grace: stop sends SIGTERM and, unless the process is gone at the
    // very next check, SIGKILL.
    if (job.exitTimeOut) return std::chrono::seconds(*job.exitTimeOut);
    return kDefaultStopGrace;
}

// The supervisor's answer: everything it writes before it closes the pipe.
std::string readAnswer(int fd) {
    std::string answer;
    char buffer[256];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // End of the pipe and a read error both end the answer with what has arrived, so a
        // supervisor that dies silently yields an empty string.
        if (got <= 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

// The root is copied into both arguments, not moved: their evaluation order is unspecified, and
// ToolPaths could otherwise see a moved-from root.
DetachedLaunchd::DetachedLaunchd(HostRoot root, std::filesystem::path supervisor)
    : DetachedLaunchd(root, ToolPaths(root), std::move(supervisor)) {}

DetachedLaunchd::DetachedLaunchd(HostRoot root, ToolPaths tools, std::filesystem::path supervisor)
    : root_(root), tools_(std::move(tools)), supervisor_(std::move(supervisor)), store_(std::move(root)) {}

// The start time tells the process from a later one that got the same pid. Refusing pids below 1
// also keeps them from kill(), where 0 would mean the caller's own process group.
bool DetachedLaunchd::isAlive(pid_t pid, std::uint64_t startTime) const {
    return pid > 0 && ProcessInspector().isSameProcess(pid, startTime);
}

// The correction to exited is made in the returned copy only; the stored record stays as it was.
std::optional<LaunchJobState> DetachedLaunchd::state(const std::string& label) {
    auto result = store_.read(label);
    // A supervisor that was killed could not record the end; the process table tells.
    if (result && result->status == LaunchJobState::Status::running && !isAlive(result->pid, result->processStartTime))
        result->status = LaunchJobState::Status::exited;
    return result;
}

std::vector<LaunchJobState> DetachedLaunchd::list() {
    return statesOf(store_.labels());
}

// Returns whether the process is gone. It works on the state passed in and does not read the
// record again, so remove can call it after erasing the record.
bool DetachedLaunchd::stop(const LaunchJobState& state, std::chrono::milliseconds grace) const {
    if (!isAlive(state.pid, state.processStartTime)) return true;
    ::kill(state.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (isAlive(state.pid, state.processStartTime) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPoll);
    if (!isAlive(state.pid, state.processStartTime)) return true;
    ::kill(state.pid, SIGKILL);
    // 250 polls of 20 ms give the killed process about 5 seconds to leave the process table.
    for (int i = 0; i < 250 && isAlive(state.pid, state.processStartTime); ++i) std::this_thread::sleep_for(kPoll);
    return !isAlive(state.pid, state.processStartTime);
}

LaunchdResult DetachedLaunchd::load(const LaunchJob& job) {
    if (!LaunchJob::isValidLabel(job.label) || job.programArguments.empty())
        return {kInvalid, "invalid job description"};
    if (auto failed = store_.prepareFolders()) return {kFailed, *failed};
    if (supervisor_.empty()) return {kFailed, "no supervisor program"};
    // Held over both the read and the write below, so that two loads of one label cannot both find
    // it free.
    auto guard = store_.lock(job.label);
    if (!guard.held()) return {kFailed, "cannot lock the job's state: " + std::string(std::strerror(errno))};
    if (store_.read(job.label)) return {kAlreadyLoaded, "service already loaded: " + job.label};
    LaunchJobState loaded;
    loaded.job = job;
    if (auto failed = store_.write(loaded)) return {kFailed, *failed};
    store_.note(job.label, "loaded");
    return {};
}

LaunchdResult DetachedLaunchd::submit(const LaunchJob& job) {
    if (auto loaded = load(job); !loaded.ok()) return loaded;
    auto started = startSupervisor(job.label, JobSupervisor::FirstStart::now);
    // Without this the label would stay taken, and a second submit would get kAlreadyLoaded.
    if (!started.ok()) store_.erase(job.label);
    return started;
}

LaunchdResult DetachedLaunchd::bootstrap(const std::filesystem::path& definition) {
    std::string error;
    auto job = LaunchJob::load(resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    if (auto loaded = load(*job); !loaded.ok()) return loaded;
    // A job that waits for nothing is only loaded: a kickstart starts it.
    if (!job->startsWhenLoaded() && !job->startInterval) return {};
    // A job with only a start interval waits for its first due time; one that also starts when
    // loaded starts now.
    auto started = startSupervisor(
        job->label, job->startsWhenLoaded() ? JobSupervisor::FirstStart::now : JobSupervisor::FirstStart::whenDue);
    if (!started.ok()) store_.erase(job->label);
    return started;
}

// Without a requester the comparison with the job's pid is always unequal, so a running job is
// stopped.
LaunchdResult DetachedLaunchd::remove(const std::string& label, std::optional<pid_t> requester) {
    std::optional<LaunchJobState> current;
    {
        // The lock covers only the lookup and the erasing, not the stop below, which may wait out
        // the job's whole grace time.
        auto guard = store_.lock(label);
        current = state(label);
        if (!current) return Launchd::notFound(label);
        // Unloaded first, so that neither the supervisor nor a restart brings it back.
        store_.erase(label);
    }
    store_.note(label, "removed");
    if (isAlive(current->supervisorPid, current->supervisorStartTime)) ::kill(current->supervisorPid, SIGTERM);
    // A job that removes itself goes on until it ends by itself.
    if (current->status == LaunchJobState::Status::running && requester != current->pid)
        stop(*current, stopGrace(current->job));
    return {};
}

// The file supplies only the label; what is stopped, and with what grace, comes from the record.
LaunchdResult DetachedLaunchd::bootout(const std::filesystem::path& definition, std::optional<pid_t> requester) {
    std::string error;
    auto job = LaunchJob::load(resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    return remove(job->label, requester);
}

LaunchdResult DetachedLaunchd::kickstart(const std::string& label, bool killRunning) {
    auto current = state(label);
    if (!current) return Launchd::notFound(label);
    if (current->status == LaunchJobState::Status::running) {
        // A running job already satisfies a plain kickstart, so this is a success.
        if (!killRunning) return {};
        if (!stop(*current, stopGrace(current->job))) return {kFailed, "job did not stop: " + label};
    }
    return startAgain(label, *current);
}

// The job's supervisor starts it, or a new supervisor when the job has none (any more).
LaunchdResult DetachedLaunchd::startAgain(const std::string& label, const LaunchJobState& before) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read anew for each attempt, since another supervisor may have taken over the job.
        auto current = store_.read(label);
        if (!current) return Launchd::notFound(label);
        if (!isAlive(current->supervisorPid, current->supervisorStartTime)) {
            auto started = startSupervisor(label, JobSupervisor::FirstStart::now);
            // The supervisor's reason comes last in the message, hence the comparison of the end.
            // Someone else's supervisor won the race, and the next attempt signals that one.
            if (!started.ok() && started.message.ends_with(kAlreadySupervised)) continue;
            return started;
        }
        ::kill(current->supervisorPid, SIGUSR1);
        const auto deadline = std::chrono::steady_clock::now() + kKickstartWait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto now = state(label);
            if (!now) return Launchd::notFound(label);
            // The count catches a job that started and ended between two polls: 3 before the
            // signal, 4 now. The pid catches a start that came after kickstart looked but before
            // the count was read: pid 500 then, 620 running now.
            const bool started = now->starts > current->starts ||
                                 (now->status == LaunchJobState::Status::running && now->pid != before.pid);
            if (started) {
                // A job that has already ended still counts as started unless a start error was
                // recorded.
                if (now->status == LaunchJobState::Status::running || !now->lastStartError) return {};
                return {kFailed, "cannot start " + now->job.executable() + ": " + *now->lastStartError};
            }
            // A supervisor that ended meanwhile never saw the request: start another.
            if (!isAlive(now->supervisorPid, now->supervisorStartTime)) break;
            std::this_thread::sleep_for(kPoll);
        }
    }
    return {kFailed, "the job's supervisor did not start it: " + label};
}

LaunchdResult DetachedLaunchd::startSupervisor(const std::string& label, JobSupervisor::FirstStart first) {
    auto current = store_.read(label);
    if (!current) return Launchd::notFound(label);
    const std::string program = current->job.executable();
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int report[2];
    if (!null || ::pipe2(report, O_CLOEXEC) != 0) {
        const std::string what = null ? "pipe: " : "cannot open /dev/null: ";
        return {kFailed, what + std::strerror(errno)};
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    // Its own session, standard streams on /dev/null, nothing inherited but the report pipe (so
    // a submitter waiting for its own pipes to close is not held by the job), and no parent of
    // ours: the supervisor outlives the submitter and depends on nothing of it.
    SpawnRequest supervisor;
    supervisor.executable = supervisor_.string();
    supervisor.arguments = {std::string(JobSupervisor::kProcessName),
                            std::string(kSuperviseArgument),
                            root_.root().string(),
                            label,
                            std::to_string(reportWrite.get()),
                            std::string(first == JobSupervisor::FirstStart::now ? kStartNow : kStartWhenDue)};
    // The pipe's write end keeps its number in the supervisor because the arguments name it:
    // descriptor 7 is passed as "7" and must still be 7 there.
    supervisor.descriptors = {{STDIN_FILENO, null.get()},
                              {STDOUT_FILENO, null.get()},
                              {STDERR_FILENO, null.get()},
                              {reportWrite.get(), reportWrite.get()}};
    supervisor.group = SpawnRequest::Group::ownSession;
    supervisor.otherDescriptors = SpawnRequest::OtherDescriptors::closed;
    supervisor.orphaned = true;
    const SpawnResult spawned = ProcessSpawner::spawn(supervisor);
    // Our copy has to be closed before the answer is read; while it is open, the read never sees
    // the end of the pipe.
    reportWrite.reset();
    if (!spawned.ok()) {
        if (spawned.failedStep == SpawnResult::Step::pipe)
            return {kFailed, std::string("pipe: ") + std::strerror(spawned.errorNumber)};
        if (spawned.failedStep == SpawnResult::Step::fork)
            return {kFailed, std::string("fork: ") + std::strerror(spawned.errorNumber)};
        return {kFailed, "cannot start " + program + ": cannot start the supervisor"};
    }

    const std::string answer = readAnswer(reportRead.get());
    // "P" with anything after it, or exactly "L", is success. "E" carries the reason, so "Eno
    // memory" ends the message with "no memory"; any other answer, even an empty one, fails
    // without a reason.
    if (answer.starts_with("P") || answer == "L") return {};
    if (answer.starts_with("E")) return {kFailed, "cannot start " + program + ": " + answer.substr(1)};
    return {kFailed, "cannot start " + program};
}

// Runs the supervisor in the calling process; label, descriptor and first start correspond to the
// arguments startSupervisor passes.
int DetachedLaunchd::supervise(const std::string& label, int reportFd, JobSupervisor::FirstStart first) {
    return JobSupervisor(root_, tools_, label).run(reportFd, first);
}

}  // namespace quillmar::platform
