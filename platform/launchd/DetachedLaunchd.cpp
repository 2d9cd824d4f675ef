#include "platform/launchd/DetachedLaunchd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/core/AtomicFile.h"
#include "platform/core/ProcessSpawner.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/ProcessInspector.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {
namespace {

constexpr std::size_t kMaxStateBytes = 1024 * 1024;

void writeAllRaw(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void appendLine(const std::filesystem::path& log, const std::string& line) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    const std::string text = stamp + line + "\n";
    writeAllRaw(fd, text.data(), text.size());
    ::close(fd);
}

// The supervisor's answer: everything it writes before it closes the pipe.
std::string readAnswer(int fd) {
    std::string answer;
    char buffer[256];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

int openOutput(const std::optional<std::string>& path) {
    if (!path) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Appended, never truncated: a job restarted for the same file keeps what it wrote before.
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

DetachedLaunchd::DetachedLaunchd(HostRoot root, std::filesystem::path supervisor)
    : DetachedLaunchd(root, ToolPaths(root), std::move(supervisor)) {}

DetachedLaunchd::DetachedLaunchd(HostRoot root, ToolPaths tools, std::filesystem::path supervisor)
    : root_(std::move(root)), tools_(std::move(tools)), supervisor_(std::move(supervisor)) {}

std::filesystem::path DetachedLaunchd::stateFile(const std::string& label) const {
    return root_.resolve(kStateFolder) / (label + ".plist");
}

std::filesystem::path DetachedLaunchd::logFile(const std::string& label) const {
    return root_.resolve(kLogFolder) / (label + ".log");
}

std::filesystem::path DetachedLaunchd::resolve(const std::string& path) const {
    const std::string root = root_.root().string();
    if (root != "/" && (path == root || path.starts_with(root.ends_with('/') ? root : root + "/")))
        return std::filesystem::path(path);
    return root_.resolve(path);
}

std::optional<LaunchJobState> DetachedLaunchd::state(const std::string& label) {
    if (!LaunchJob::isValidLabel(label)) return std::nullopt;
    auto read = readFileLimited(stateFile(label), kMaxStateBytes);
    if (!read.data) return std::nullopt;
    auto plist = PropertyList::parse(*read.data);
    if (!plist) return std::nullopt;
    auto result = LaunchJobState::fromPropertyList(*plist);
    // A supervisor that was killed could not record the end; the process table tells.
    if (result && result->status == LaunchJobState::Status::running && !isAlive(*result))
        result->status = LaunchJobState::Status::exited;
    return result;
}

std::vector<LaunchJobState> DetachedLaunchd::list() {
    std::vector<LaunchJobState> jobs;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_.resolve(kStateFolder), error)) {
        const auto name = entry.path().filename().string();
        if (!name.ends_with(".plist")) continue;
        if (auto job = state(name.substr(0, name.size() - 6))) jobs.push_back(std::move(*job));
    }
    return jobs;
}

bool DetachedLaunchd::isAlive(const LaunchJobState& state) const {
    return state.pid > 0 && ProcessInspector().isSameProcess(state.pid, state.processStartTime);
}

bool DetachedLaunchd::stop(const LaunchJobState& state, std::chrono::milliseconds grace) const {
    if (!isAlive(state)) return true;
    ::kill(state.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (isAlive(state) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!isAlive(state)) return true;
    ::kill(state.pid, SIGKILL);
    for (int i = 0; i < 250 && isAlive(state); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !isAlive(state);
}

LaunchdResult DetachedLaunchd::submit(const LaunchJob& job) {
    if (!LaunchJob::isValidLabel(job.label) || job.programArguments.empty())
        return {kInvalid, "invalid job description"};
    if (auto existing = state(job.label)) return {kAlreadyLoaded, "service already loaded: " + job.label};
    return start(job);
}

LaunchdResult DetachedLaunchd::bootstrap(const std::filesystem::path& definition) {
    std::string error;
    auto job = LaunchJob::load(resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    return submit(*job);
}

LaunchdResult DetachedLaunchd::remove(const std::string& label, std::optional<pid_t> requester) {
    auto current = state(label);
    if (!current) return {kNotFound, "Could not find service \"" + label + "\" in domain for system"};
    // Unloaded first, so the supervisor does not record the end of a job nobody has loaded.
    ::unlink(stateFile(label).c_str());
    appendLine(logFile(label), "removed");
    if (current->status == LaunchJobState::Status::running && requester != current->pid)
        stop(*current, std::chrono::seconds(5));
    return {};
}

LaunchdResult DetachedLaunchd::bootout(const std::filesystem::path& definition, std::optional<pid_t> requester) {
    std::string error;
    auto job = LaunchJob::load(resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    return remove(job->label, requester);
}

LaunchdResult DetachedLaunchd::kickstart(const std::string& label, bool killRunning) {
    auto current = state(label);
    if (!current) return {kNotFound, "Could not find service \"" + label + "\" in domain for system"};
    if (current->status == LaunchJobState::Status::running) {
        if (!killRunning) return {};
        if (!stop(*current, std::chrono::seconds(5))) return {kFailed, "job did not stop: " + label};
    }
    return start(current->job);
}

LaunchdResult DetachedLaunchd::start(const LaunchJob& job) {
    if (auto made = createDirectories(root_.resolve(kStateFolder), 0700); !made) return {kFailed, made.error};
    if (auto made = createDirectories(root_.resolve(kLogFolder), 0700); !made) return {kFailed, made.error};
    if (supervisor_.empty()) return {kFailed, "no supervisor program"};

    // Loaded, not yet running: the supervisor reads the job from here.
    LaunchJobState loaded;
    loaded.job = job;
    FileWriteOptions options;
    options.mode = 0600;
    auto plist = PropertyList::xml(loaded.toPropertyList());
    if (!plist) return {kInvalid, "job description cannot be stored"};
    if (auto written = writeFileAtomically(stateFile(job.label), *plist, options); !written)
        return {kFailed, written.error};

    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int report[2];
    if (!null || ::pipe2(report, O_CLOEXEC) != 0) {
        const std::string what = null ? "pipe: " : "cannot open /dev/null: ";
        ::unlink(stateFile(job.label).c_str());
        return {kFailed, what + std::strerror(errno)};
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    // Its own session, standard streams on /dev/null, nothing inherited but the report pipe (so
    // a submitter waiting for its own pipes to close is not held by the job), and no parent of
    // ours: the supervisor outlives the submitter and depends on nothing of it.
    SpawnRequest supervisor;
    supervisor.executable = supervisor_.string();
    supervisor.arguments = {"launchd-supervisor", std::string(kSuperviseArgument), root_.root().string(), job.label,
                            std::to_string(reportWrite.get())};
    supervisor.descriptors = {{STDIN_FILENO, null.get()},
                              {STDOUT_FILENO, null.get()},
                              {STDERR_FILENO, null.get()},
                              {reportWrite.get(), reportWrite.get()}};
    supervisor.group = SpawnRequest::Group::ownSession;
    supervisor.otherDescriptors = SpawnRequest::OtherDescriptors::closed;
    supervisor.orphaned = true;
    const SpawnResult spawned = ProcessSpawner::spawn(supervisor);
    reportWrite.reset();
    if (!spawned.ok()) {
        ::unlink(stateFile(job.label).c_str());
        if (spawned.failedStep == SpawnResult::Step::pipe)
            return {kFailed, std::string("pipe: ") + std::strerror(spawned.errorNumber)};
        if (spawned.failedStep == SpawnResult::Step::fork)
            return {kFailed, std::string("fork: ") + std::strerror(spawned.errorNumber)};
        return {kFailed, "cannot start " + job.programArguments.front() + ": cannot start the supervisor"};
    }

    const std::string answer = readAnswer(reportRead.get());
    if (answer.starts_with("P")) return {};
    ::unlink(stateFile(job.label).c_str());
    if (answer.starts_with("E"))
        return {kFailed, "cannot start " + job.programArguments.front() + ": " + answer.substr(1)};
    return {kFailed, "cannot start " + job.programArguments.front()};
}

int DetachedLaunchd::supervise(const std::string& label, int reportFd) {
    auto report = [reportFd](const std::string& message) {
        writeAllRaw(reportFd, message.data(), message.size());
        ::close(reportFd);
    };
    ::fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    auto loaded = state(label);
    if (!loaded) {
        report("Ethe job is not loaded");
        return 1;
    }
    const LaunchJob& job = loaded->job;
    const std::string program = tools_.resolve(job.programArguments.front()).string();
    std::vector<std::string> arguments = job.programArguments;
    arguments.front() = program;
    std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    if (root_.root() != "/") environment.push_back("QUILLMAR_ROOT=" + root_.root().string());
    for (const auto& [key, value] : job.environment) environment.push_back(key + "=" + value);
    const std::filesystem::path statePath = stateFile(label);
    const std::filesystem::path logPath = logFile(label);
    auto fail = [&](const std::string& reason) {
        appendLine(logPath, "start failed: " + reason);
        report("E" + reason);
        return 1;
    };

    UniqueFd out(
        openOutput(job.standardOutPath ? std::optional(resolve(*job.standardOutPath).string()) : std::nullopt));
    UniqueFd err(
        openOutput(job.standardErrorPath ? std::optional(resolve(*job.standardErrorPath).string()) : std::nullopt));
    if (!out || !err) return fail(std::string("cannot open the job's output: ") + std::strerror(errno));

    SpawnRequest request;
    request.executable = program;
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.descriptors = {{STDOUT_FILENO, out.get()}, {STDERR_FILENO, err.get()}};
    const SpawnResult spawned = ProcessSpawner::spawn(request);
    out.reset();
    err.reset();
    if (!spawned.ok()) {
        switch (spawned.failedStep) {
            case SpawnResult::Step::pipe:
                report("Ecannot create a pipe");
                return 1;
            case SpawnResult::Step::fork:
                return fail("fork failed");
            case SpawnResult::Step::descriptors:
                return fail(std::string("cannot open the job's output: ") + std::strerror(spawned.errorNumber));
            default:
                return fail(std::string("cannot execute the program: ") + std::strerror(spawned.errorNumber));
        }
    }
    const pid_t child = spawned.pid;

    LaunchJobState running = *loaded;
    running.status = LaunchJobState::Status::running;
    running.pid = child;
    running.processStartTime = ProcessInspector().startTime(child).value_or(0);
    running.exitStatus.reset();
    running.terminationSignal.reset();
    FileWriteOptions options;
    options.mode = 0600;
    auto plist = PropertyList::xml(running.toPropertyList());
    if (!plist || !writeFileAtomically(statePath, *plist, options)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        report("Ecannot record the job's state");
        return 1;
    }
    appendLine(logPath, "started pid " + std::to_string(child));
    report("P" + std::to_string(child));

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    LaunchJobState ended = running;
    ended.status = LaunchJobState::Status::exited;
    if (WIFEXITED(status)) ended.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.terminationSignal = WTERMSIG(status);
    appendLine(logPath, "pid " + std::to_string(child) + " ended: " +
                            (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                               : "signal " + std::to_string(WTERMSIG(status))));
    // Recorded only while this run is still the loaded one (not removed, not restarted).
    auto read = readFileLimited(statePath, kMaxStateBytes);
    auto current = read.data ? PropertyList::parse(*read.data) : std::nullopt;
    auto now = current ? LaunchJobState::fromPropertyList(*current) : std::nullopt;
    if (now && now->pid == child && now->processStartTime == running.processStartTime) {
        if (auto text = PropertyList::xml(ended.toPropertyList())) writeFileAtomically(statePath, *text, options);
    }
    return 0;
}

}  // namespace quillmar::platform
