// Running the battery tool and system commands with a time limit, finding the console user,
// and detecting and stopping the tool's background workers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "daemon/hardware/HelperProcesses.h"
#include "shared/Text/AsciiText.h"

namespace quillmar::hardware {
namespace {

// Mac install paths of the tool; the third is where the tool installs itself.
const std::vector<std::string> kToolPaths{"/usr/local/quillmar/battery", "/usr/local/bin/battery",
                                          "/usr/local/co.tervund.battery/battery"};
// Names inside the ".battery" folder of the console user's home.
const std::vector<std::string> kPidFiles{"quillmar.maintain.pid", "quillmar.discharge.pid", "battery.pid"};
// The word after the tool's path that marks a command line as a background worker.
const std::vector<std::string> kWorkerWords{"maintain_synchronous", "maintain_voltage_synchronous", "discharge"};

// Accepts a whole number with surrounding blanks and one leading plus: " +412\n" gives 412. Empty
// text, "412x" and 3000000000, which overflows 32 bits, give nothing. Negative numbers do parse,
// so the caller has to reject them.
std::optional<pid_t> parsePid(const std::string& raw) {
    std::string text = shared::asciiTrimmed(raw);
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<pid_t>(value);
}

// Makes a path or word match literally inside a pgrep or pkill pattern: "a.b" becomes "a[.]b" and
// "c+" becomes "c\+".
std::string escapedForRegex(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '.') {
            escaped += "[.]";
        } else if (std::string_view("\\^$|()[]{}*+?").find(c) != std::string_view::npos) {
            escaped += '\\';
            escaped += c;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// A folder of the console user's, opened without following a link at its last step and
// checked to belong to that user, so root never reads or removes through a planted link.
class UserFolder {
public:
    UserFolder(const std::filesystem::path& folder, uid_t owner) {
        const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return;
        fd_ = ::openat(parent, folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(parent);
        struct stat info {};
        // The check looks at the opened descriptor, not at the path, so the folder that was
        // checked is the folder used later. After a failure `fd_` stays -1, and reading or
        // removing does nothing.
        if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || info.st_uid != owner)) {
            ::close(fd_);
            fd_ = -1;
        }
        owner_ = owner;
    }
    ~UserFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    UserFolder(const UserFolder&) = delete;
    UserFolder& operator=(const UserFolder&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    std::optional<std::string> readSmallFile(const std::string& name) const {
        if (fd_ < 0) return std::nullopt;
        // O_NONBLOCK keeps the open from hanging when the name is a FIFO; the check below then
        // rejects whatever is not a regular file of the owner.
        const int file = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) return std::nullopt;
        struct stat info {};
        std::optional<std::string> content;
        if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner_) {
            // A pid with its line break fits easily into 64 bytes; of a longer file just the start
            // is read.
            char buffer[64];
            const ssize_t count = ::read(file, buffer, sizeof buffer);
            if (count >= 0) content = std::string(buffer, static_cast<std::size_t>(count));
        }
        ::close(file);
        return content;
    }

    void remove(const std::string& name) const {
        // Works relative to the checked folder. If the name is a symbolic link, the link itself
        // goes and not its target, and with flags 0 a directory is not removed.
        if (fd_ >= 0) ::unlinkat(fd_, name.c_str(), 0);
    }

private:
    int fd_ = -1;
    uid_t owner_ = 0;
};

}  // namespace

// Translates one run of the process runner into a single outcome, testing launch failure first,
// then timeout, signal and normal exit. A missing runner counts as a launch failure, so callers
// need no check of their own.
BoundedProcessResult HelperProcesses::runBoundedProcess(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const std::optional<std::string>& standardInput,
                                                        double timeout) const {
    if (!env_.processRunner) return BoundedProcessResult::launchFailed("no process runner");
    platform::ProcessRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.standardInput = standardInput;
    // Seconds become whole milliseconds: 0.05 gives 50, and a fraction of a millisecond is cut
    // off.
    request.timeout = std::chrono::milliseconds(static_cast<long long>(timeout * 1000.0));
    request.terminationGrace = std::chrono::milliseconds(static_cast<long long>(kTerminationGrace * 1000.0));
    request.outputLimit = 1024 * 1024;
    const auto result = env_.processRunner->run(request);
    if (!result.launched) {
        return BoundedProcessResult::launchFailed(result.launchError.empty() ? "launch failed" : result.launchError);
    }
    // Tested before the signal, because a process stopped for running too long may also report the
    // signal that ended it.
    if (result.timedOut) return BoundedProcessResult::timedOut(result.standardOutput, result.standardError);
    if (result.terminationSignal != 0) {
        return BoundedProcessResult::exited(result.terminationSignal, BoundedProcessResult::reasonUncaughtSignal,
                                            result.standardOutput, result.standardError);
    }
    return BoundedProcessResult::exited(result.exitStatus, BoundedProcessResult::reasonExit, result.standardOutput,
                                        result.standardError);
}

// True only when the command succeeded. A replaced runner answers instead, and then no process is
// started.
bool HelperProcesses::runShortCommand(const std::string& executable, const std::vector<std::string>& arguments) const {
    if (hooks_.commandRunnerOverride) return hooks_.commandRunnerOverride(executable, arguments);
    return runBoundedProcess(executable, arguments, std::nullopt, kShortCommandTimeout).succeeded();
}

std::optional<std::string> HelperProcesses::consoleUser() const {
    if (hooks_.consoleUserOverride) return hooks_.consoleUserOverride;
    if (!env_.consoleUser) return std::nullopt;
    auto name = env_.consoleUser->consoleUserName();
    // A blank name means nobody is at the console, the same as no name.
    if (!name || shared::asciiTrimmed(*name).empty()) return std::nullopt;
    return shared::asciiTrimmed(*name);
}

// The name may come from the override, but the id is still asked of the environment, so there is
// none without a console user source.
std::optional<uid_t> HelperProcesses::consoleUserID() const {
    const auto user = consoleUser();
    if (!user || !env_.consoleUser) return std::nullopt;
    return env_.consoleUser->userID(*user);
}

std::optional<std::string> HelperProcesses::homeFolder(const std::string& user) const {
    if (hooks_.userHomeOverride) return hooks_.userHomeOverride;
    // Under a private host root the user's home is the root's own, never the real account's.
    if (env_.hostRoot.root() != "/") return env_.hostRoot.home().string();
    if (!env_.consoleUser) return std::nullopt;
    auto home = env_.consoleUser->homeDirectory(user);
    if (!home) return std::nullopt;
    return home->string();
}

std::optional<std::string> HelperProcesses::consoleUserHome() const {
    const auto user = consoleUser();
    if (!user) return std::nullopt;
    return homeFolder(*user);
}

std::string HelperProcesses::resolvedToolPath(const std::string& tool) const {
    return env_.hostRoot.resolve(tool).string();
}

// Plain text for a substring search, not a regular expression: three tool paths and three words
// give nine entries of the form "path word".
std::vector<std::string> HelperProcesses::workerPatterns(const std::vector<std::string>& suffixes) const {
    std::vector<std::string> patterns;
    for (const auto& tool : kToolPaths) {
        for (const auto& suffix : suffixes) patterns.push_back(resolvedToolPath(tool) + " " + suffix);
    }
    return patterns;
}

// Builds one extended regular expression: tools a and b with words x and y give "(a|b) (x|y)".
// Both lists must have entries, or an empty group would match without naming a tool or a worker.
std::string HelperProcesses::workerExpression(const std::vector<std::string>& tools,
                                              const std::vector<std::string>& suffixes) const {
    std::string toolPart, suffixPart;
    for (const auto& tool : tools) toolPart += (toolPart.empty() ? "" : "|") + escapedForRegex(resolvedToolPath(tool));
    for (const auto& suffix : suffixes) suffixPart += (suffixPart.empty() ? "" : "|") + escapedForRegex(suffix);
    return "(" + toolPart + ") (" + suffixPart + ")";
}

std::string HelperProcesses::cleanupPattern() const {
    return workerExpression(kToolPaths, kWorkerWords);
}

namespace {

// A pid from a pid file is signalled only when it is one of the tool's workers run by the
// console user: a stale file can name any process by now.
bool isBatteryWorker(ProcessSignaling& processes, pid_t pid, uid_t owner, const std::vector<std::string>& patterns) {
    // Zero and negative numbers address process groups when signalled, so they must not get past
    // this point.
    if (pid <= 0 || !processes.exists(pid)) return false;
    // An owner that cannot be determined is unequal to the expected one and rejects the process.
    if (processes.ownerUID(pid) != std::optional<uid_t>(owner)) return false;
    const auto command = processes.commandLine(pid);
    if (!command) return false;
    for (const auto& pattern : patterns) {
        if (command->find(pattern) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Looks at the pid files first, which costs no process start, and scans the process table only
// when none of them names a live worker.
bool HelperProcesses::hasActiveBatteryWorkers() const {
    const auto home = consoleUserHome();
    const auto owner = consoleUserID();
    const auto patterns = workerPatterns(kWorkerWords);
    if (home && owner && env_.processes) {
        UserFolder folder(std::filesystem::path(*home) / ".battery", *owner);
        for (const auto& name : kPidFiles) {
            // A folder that could not be opened gives no content for each name, so the loop ends
            // quietly and the scan decides.
            const auto content = folder.readSmallFile(name);
            if (!content) continue;
            const auto pid = parsePid(*content);
            if (pid && isBatteryWorker(*env_.processes, *pid, *owner, patterns)) return true;
        }
    }
    // With a replaced runner the real process table must not influence the result, so the pid
    // files alone decide.
    if (hooks_.commandRunnerOverride) return false;
    // One scan of the process table for every tool and worker: a return to defaults runs this,
    // and each scan costs a process start and a walk over /proc.
    const auto result =
        runBoundedProcess("/usr/bin/pgrep", {"-f", cleanupPattern()}, std::nullopt, kShortCommandTimeout);
    // pgrep exits with 0 when something matched; the printed pid is required as well.
    return result.succeeded() && !shared::asciiTrimmed(result.standardOutput).empty();
}

// Stops workers in rising severity: pid files first, then SIGTERM by pattern, a pause of 0.2 s,
// and SIGKILL for those still running. The result says whether workers were active beforehand, not
// whether stopping them worked.
bool HelperProcesses::stopAllBatteryWorkers() const {
    // Has to be asked first, since the steps below end the processes and remove the pid files it
    // looks at.
    const bool active = hasActiveBatteryWorkers();
    stopKnownBatteryPidFiles();
    const auto maintainers = workerExpression(kToolPaths, {"maintain_synchronous", "maintain_voltage_synchronous"});
    // The result is ignored: pkill also reports failure when nothing matched, which is the normal
    // case here.
    runShortCommand("/usr/bin/pkill", {"-TERM", "-f", maintainers});
    stopBatteryDischargeWorkers("-TERM");
    if (env_.sleep) env_.sleep(0.2);
    runShortCommand("/usr/bin/pkill", {"-KILL", "-f", maintainers});
    stopBatteryDischargeWorkers("-KILL");
    // The second pass clears pid files that appeared after the first one.
    stopKnownBatteryPidFiles();
    return active;
}

// `signal` is passed on as a pkill option such as "-TERM". The discharge pid file is removed in
// the same call, whichever signal was sent.
void HelperProcesses::stopBatteryDischargeWorkers(const std::string& signal) const {
    runShortCommand(
        "/usr/bin/pkill",
        {signal, "-f", workerExpression({"/usr/local/quillmar/battery", "/usr/local/bin/battery"}, {"discharge"})});
    const auto home = consoleUserHome();
    if (!home) return;
    const auto pidFile = *home + "/.battery/quillmar.discharge.pid";
    if (hooks_.commandRunnerOverride) {
        runShortCommand("/bin/rm", {"-f", pidFile});
        return;
    }
    const auto owner = consoleUserID();
    if (!owner) return;
    // The temporary keeps the folder open until the end of this statement, long enough for the
    // removal.
    UserFolder(std::filesystem::path(*home) / ".battery", *owner).remove("quillmar.discharge.pid");
}

// Ends the process named by one pid file, if it proves to be a worker of the console user, and
// then removes the file. Without a known console user id nothing is signalled or removed, because
// ownership could not be checked.
void HelperProcesses::stopExistingMaintainer(const std::string& pidFile) const {
    // A replaced command runner stands in for every process and file operation here.
    if (hooks_.commandRunnerOverride) {
        runShortCommand("/bin/rm", {"-f", pidFile});
        return;
    }
    const auto owner = consoleUserID();
    if (!owner) return;
    const std::filesystem::path path(pidFile);
    UserFolder folder(path.parent_path(), *owner);
    const auto name = path.filename().string();
    if (const auto content = folder.readSmallFile(name); content && env_.processes) {
        const auto pid = parsePid(*content);
        if (pid && isBatteryWorker(*env_.processes, *pid, *owner, workerPatterns(kWorkerWords))) {
            env_.processes->signal(*pid, SIGTERM);
            if (env_.sleep) env_.sleep(0.2);
            // A worker that left within 0.2 s of SIGTERM gets no second signal.
            if (env_.processes->exists(*pid)) env_.processes->signal(*pid, SIGKILL);
        }
    }
    // Removed even when no worker matched, so a stale or unreadable pid file does not linger.
    folder.remove(name);
}

// Without a home folder there is nothing to look for, and the call does nothing.
void HelperProcesses::stopKnownBatteryPidFiles() const {
    const auto home = consoleUserHome();
    if (!home) return;
    for (const auto& name : kPidFiles) stopExistingMaintainer(*home + "/.battery/" + name);
}

// The home folder comes from the caller instead of being looked up here; without one the pattern
// kill still runs and just the pid files are left alone.
void HelperProcesses::cleanupBatteryWorkersAfterHelperFailure(const std::optional<std::string>& home) const {
    // With a replaced command runner the tool never ran for real, so no worker of it is left.
    if (hooks_.commandRunnerOverride) return;
    const auto pattern = cleanupPattern();
    // One pattern covers every tool path and worker word, so two pkill runs suffice. Each has its
    // own time limit, which keeps a hanging pkill from blocking the recovery.
    runBoundedProcess("/usr/bin/pkill", {"-TERM", "-f", pattern}, std::nullopt, kCleanupCommandTimeout);
    if (env_.sleep) env_.sleep(0.1);
    runBoundedProcess("/usr/bin/pkill", {"-KILL", "-f", pattern}, std::nullopt, kCleanupCommandTimeout);
    if (!home) return;
    for (const auto& name : kPidFiles) stopExistingMaintainer(*home + "/.battery/" + name);
}

}  // namespace quillmar::hardware
