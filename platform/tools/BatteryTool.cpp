/*
 * Carries out the `battery` command line: it starts and stops a background loop that keeps the
 * charging state, gives charging back to the machine, and writes the sudoers rule. Starting stops
 * older workers, makes a first pass in the foreground, then spawns this program again in a worker
 * role and records its pid in the state folder. That pid file and the worker's command line are
 * what a later start or stop goes by. The worker repeats the pass until a signal ends it. Writing
 * the rule is a separate path that needs root and touches no worker.
 */
#include "platform/tools/BatteryTool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/core/AtomicFile.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ProcessSpawner.h"
#include "platform/core/ToolPaths.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "platform/security/UniqueFd.h"
#include "platform/session/UserAccount.h"
#include "platform/sysinfo/ProcProcessTable.h"
#include "platform/tools/BatteryControl.h"
#include "platform/tools/BatteryMaintainer.h"
#include "platform/tools/BatterySudoWriter.h"

namespace quillmar::platform {
namespace {

constexpr const char* kMaintainPidFile = "quillmar.maintain.pid";
constexpr const char* kDischargePidFile = "quillmar.discharge.pid";
constexpr const char* kLogFile = "battery.log";
// The role words are the worker's first argument. BatteryTool::run dispatches on them and
// isOurWorker recognises a running worker by them, so after a renaming, workers started under the
// old word are no longer stopped.
constexpr const char* kMaintainWorker = "maintain_synchronous";
constexpr const char* kDischargeWorker = "discharge";
// Whole seconds only: runLoop casts this to seconds, so 500 ms would become 0 and the loop would
// run without a pause.
constexpr auto kLoopInterval = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr auto kStopPoll = std::chrono::milliseconds(20);
constexpr auto kCommandLineWait = std::chrono::seconds(5);
constexpr auto kCommandLinePoll = std::chrono::milliseconds(1);
constexpr const char* kSudoersFolder = "/private/etc/sudoers.d";
constexpr const char* kVisudo = "/usr/sbin/visudo";

// The whole text must be a number from 1 to 100: "80" gives 80, while "80%", " 80", "0", "101" and
// an empty text give nothing.
std::optional<int> parseLimit(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 100) return std::nullopt;
    return value;
}

std::optional<pid_t> readPid(const std::filesystem::path& file) {
    auto read = readFileLimited(file, 4096);
    if (!read.ok()) return std::nullopt;
    std::string text = *read.data;
    auto first = text.find_first_not_of(" \t\r\n");
    auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, last - first + 1);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Zero and negative numbers are refused because kill() takes them as process groups, not as
    // one process.
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A finished process that nobody has reaped yet still answers a signal probe; it counts as gone.
bool processAlive(pid_t pid) {
    // Only ESRCH means the process is gone; a refusal for lack of permission still shows that it
    // exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    auto stat = readFileLimited("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat.ok()) return false;
    // The program name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "42 (battery) Z 1" the state letter is two places after the last ')'.
    auto close = stat.data->rfind(')');
    return close == std::string::npos || close + 2 >= stat.data->size() || (*stat.data)[close + 2] != 'Z';
}

// Only a worker of this tool, run by our own user, is ever signalled: a pid file can outlive
// its process and the number be reused by an unrelated one.
bool isOurWorker(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat info {};
    // The owner of /proc/PID is the process's effective user. Root may stop a worker of any
    // account, others only their own.
    if (::stat(base.c_str(), &info) != 0 || (info.st_uid != ::geteuid() && ::geteuid() != 0)) return false;
    auto line = ProcProcessTable().commandLine(pid);
    if (!line) return false;
    const auto& argv = line->arguments;
    // argv[0] is the invokedPath that spawnWorker passes on, so a worker started under another
    // file name is not recognised here.
    return argv.size() >= 2 && std::filesystem::path(argv[0]).filename() == "battery" &&
           (argv[1] == kMaintainWorker || argv[1] == kDischargeWorker);
}

// Asks with SIGTERM first, so the loop can finish its pass and log its end, and uses SIGKILL only
// after the grace of one second. The pid file is removed in either case, also when it was stale,
// unreadable or named an unrelated process.
void stopWorker(const std::filesystem::path& pidFile) {
    if (auto pid = readPid(pidFile); pid && isOurWorker(*pid)) {
        ::kill(*pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        while (processAlive(*pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(kStopPoll);
        if (processAlive(*pid)) ::kill(*pid, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove(pidFile, ignored);
}

// Both kinds are stopped, since a maintaining and a discharging loop would set the same switches
// against each other.
void stopWorkers(const std::filesystem::path& folder) {
    stopWorker(folder / kMaintainPidFile);
    stopWorker(folder / kDischargePidFile);
}

void logLine(std::ostream& log, const std::string& message) {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    // std::endl flushes, so the line is in the log even if the worker is killed later.
    log << stamp << " " << message << std::endl;
}

std::string spawnError(const SpawnResult& spawned, const std::string& executable) {
    const std::string reason = std::strerror(spawned.errorNumber);
    switch (spawned.failedStep) {
        case SpawnResult::Step::pipe:
            return "cannot create a pipe: " + reason;
        case SpawnResult::Step::fork:
            return "cannot fork: " + reason;
        default:
            return "cannot run " + executable + ": " + reason;
    }
}

// The kernel shows the new command line a moment after the exec has been confirmed (it sets
// it up while it loads the program), and a stop recognises the worker by it. So the pid is
// recorded only once the command line shows, and a stop that follows at once does not pass
// the worker over.
void waitForCommandLine(pid_t pid) {
    ProcProcessTable processes;
    const auto deadline = std::chrono::steady_clock::now() + kCommandLineWait;
    for (;;) {
        const auto line = processes.commandLine(pid);
        // No command line at all means the process can't be read any more; an empty one means it
        // is not set up yet, or that the process has ended, which processAlive tells apart.
        if (!line || !line->arguments.empty() || !processAlive(pid)) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kCommandLinePoll);
    }
}

// Starts the worker in its own session, detached from our output: the caller waits for our
// standard output to close, and must not wait for the loop. Returns once the worker runs.
std::optional<pid_t> spawnWorker(const BatteryTool::Invocation& invocation, const std::string& role, int limit,
                                 const std::filesystem::path& logFile, std::string& error) {
    UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Appending keeps the lines of earlier workers. A log that can't be opened, or is a symbolic
    // link, does not stop the worker: its output then goes to /dev/null.
    UniqueFd out(::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) out.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!in || !out) {
        error = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return std::nullopt;
    }
    SpawnRequest worker;
    worker.executable = invocation.executable.string();
    // The first entry becomes argv[0]. Role and limit are the two arguments runLoop expects.
    worker.arguments = {invocation.invokedPath, role, std::to_string(limit)};
    worker.descriptors = {{STDIN_FILENO, in.get()}, {STDOUT_FILENO, out.get()}, {STDERR_FILENO, out.get()}};
    worker.group = SpawnRequest::Group::ownSession;
    // Any other descriptor the worker inherited could keep a caller's pipe open for as long as the
    // loop runs.
    worker.otherDescriptors = SpawnRequest::OtherDescriptors::closed;
    const SpawnResult spawned = ProcessSpawner::spawn(worker);
    if (!spawned.ok()) {
        error = spawnError(spawned, worker.executable);
        return std::nullopt;
    }
    waitForCommandLine(spawned.pid);
    return spawned.pid;
}

int startLoop(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
              const ToolContext& context, const BatteryTool::Invocation& invocation) {
    // BatteryTool::run calls this only with two or more arguments, so arguments[1] exists.
    const auto limit = parseLimit(arguments[1]);
    const bool discharge = arguments.size() == 3;
    if (!limit || (discharge && arguments[2] != "--force-discharge") || arguments.size() > 3) {
        err << "battery: usage: battery maintain LIMIT [--force-discharge] (LIMIT 1-100)\n";
        return 2;
    }
    const auto folder = BatteryTool::stateFolder(context);
    if (auto made = createDirectories(folder, 0755); !made) {
        err << "battery: " << made.error << "\n";
        return 1;
    }
    // The old loop must end before the first pass below, or its next pass could undo the new state
    // within a second. From here on a failure leaves no earlier loop running.
    stopWorkers(folder);

    std::string error;
    auto control = SMCBatteryControl::open(context, error);
    if (!control) {
        err << "battery: no SMC available: " << error << "\n";
        return 1;
    }
    // The first pass runs here, so the machine already follows when this command returns.
    BatteryMaintainer first(*control,
                            discharge ? BatteryMaintainer::Mode::discharge : BatteryMaintainer::Mode::maintain, *limit);
    if (!first.step()) {
        err << "battery: the SMC did not take the charging state\n";
        return 1;
    }
    const std::string role = discharge ? kDischargeWorker : kMaintainWorker;
    auto pid = spawnWorker(invocation, role, *limit, folder / kLogFile, error);
    if (!pid) {
        err << "battery: cannot start the maintain loop: " << error << "\n";
        return 1;
    }
    FileWriteOptions pidOptions;
    pidOptions.mode = 0644;
    auto written = writeFileAtomically(folder / (discharge ? kDischargePidFile : kMaintainPidFile),
                                       std::to_string(*pid) + "\n", pidOptions);
    // Without its pid file no later command could find the worker, so it is not left running.
    if (!written) {
        ::kill(*pid, SIGTERM);
        err << "battery: " << written.error << "\n";
        return 1;
    }
    out << "battery: " << (discharge ? "discharging toward " : "maintaining charge at ") << *limit << "%\n";
    return 0;
}

// The worker itself: one pass a second until SIGTERM or SIGINT. The signals are taken
// synchronously, so no handler is needed and a pass is never cut in half.
int runLoop(const std::vector<std::string>& arguments, const ToolContext& context) {
    const auto limit = arguments.size() == 2 ? parseLimit(arguments[1]) : std::nullopt;
    if (!limit) return 2;
    const bool discharge = arguments[0] == kDischargeWorker;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking keeps the signals pending until sigtimedwait takes them; one that arrives during a
    // pass ends the loop right after that pass.
    sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    // Under spawnWorker standard output is the log file; run by hand, the lines appear on the
    // terminal.
    std::ostream& log = std::cout;
    logLine(log,
            std::string(discharge ? "discharge" : "maintain") + " loop started at " + std::to_string(*limit) + "%");
    std::unique_ptr<SMCBatteryControl> control;
    // Only changes are logged, not each pass. Starting as true makes a failing first pass show up
    // and a good one stay silent: failed, failed, good gives two lines.
    bool lastOK = true;
    for (;;) {
        std::string error;
        // An SMC that can't be opened yet is tried again on the next pass; once open, the control
        // is kept, even after a failed pass.
        if (!control) control = SMCBatteryControl::open(context, error);
        bool ok = false;
        if (control) {
            BatteryMaintainer maintainer(
                *control, discharge ? BatteryMaintainer::Mode::discharge : BatteryMaintainer::Mode::maintain, *limit);
            ok = maintainer.step();
        }
        if (ok != lastOK) logLine(log, ok ? "the SMC answers again" : "cannot set the charging state: " + error);
        lastOK = ok;
        const timespec wait{std::chrono::duration_cast<std::chrono::seconds>(kLoopInterval).count(), 0};
        // This is also the pause between passes: it returns the signal's number at once when one
        // is pending, or -1 when the second is over.
        if (::sigtimedwait(&stopSignals, nullptr, &wait) > 0) break;
    }
    logLine(log, "loop stopped");
    const auto pidFile = BatteryTool::stateFolder(context) / (discharge ? kDischargePidFile : kMaintainPidFile);
    // A newer start may have put its own worker's pid here already, and that entry must stay. A
    // missing or unreadable file compares unequal and is left alone too.
    if (readPid(pidFile) == ::getpid()) {
        std::error_code ignored;
        std::filesystem::remove(pidFile, ignored);
    }
    return 0;
}

// Handles "maintain stop", "adapter on" and "charging on". Stopping does the work of the other two
// as well, and it ends the workers first, so that no pass switches charging off again afterwards.
int giveBack(const std::vector<std::string>& arguments, std::ostream& err, const ToolContext& context) {
    const bool stop = arguments[0] == "maintain";
    if (stop) stopWorkers(BatteryTool::stateFolder(context));
    std::string error;
    auto control = SMCBatteryControl::open(context, error);
    if (!control) {
        err << "battery: no SMC available: " << error << "\n";
        return 1;
    }
    bool ok = true;
    if (stop) ok = control->releaseLimit();
    // The call stands before `&& ok`, so a failed step does not keep the later switches from being
    // set, yet still makes the result 1.
    if (stop || arguments[0] == "adapter") ok = control->setAdapterDischarge(false) && ok;
    if (stop || arguments[0] == "charging") ok = control->setChargingEnabled(true) && ok;
    if (!ok) err << "battery: the SMC did not take the charging state\n";
    return ok ? 0 : 1;
}

// Whose rule `visudo` writes: the one named, else the user who ran it through sudo or pkexec.
std::optional<UserAccount> ruleOwner(const std::vector<std::string>& arguments) {
    // A name given on the command line wins, and one that matches no account does not fall back to
    // the environment.
    if (arguments.size() == 2) return UserAccount::named(arguments[1]);
    if (const char* user = std::getenv("SUDO_USER"); user && *user) return UserAccount::named(user);
    if (const auto uid = PkexecAdministratorPrompt::requestingUser(std::getenv("PKEXEC_UID")))
        return UserAccount::withID(*uid);
    return std::nullopt;
}

// The name is put into the sudoers text as it stands, where spaces, commas, '%', '#', '!' or a
// line break have a meaning of their own. "anna.b-2" passes; "a b", "-x" and an empty name do not.
bool isPlainAccountName(const std::string& name) {
    if (name.empty() || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// "battery visudo [USER]": the sudoers rule of the tool's privileged path, for one user. It goes
// live only whole and checked: written to a temporary file beside it (root's, mode 0440), checked
// by visudo where the system has one, then renamed into place; a failure leaves any old rule.
int writeSudoersRule(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                     const ToolContext& context) {
    if (arguments.size() > 2) {
        err << "usage: battery visudo [USER]\n";
        return 2;
    }
    if (::geteuid() != 0) {
        err << "battery: visudo must run as root\n";
        return 1;
    }
    const auto owner = ruleOwner(arguments);
    if (!owner || owner->uid == 0 || !isPlainAccountName(owner->name)) {
        err << "battery: visudo: no user to write the rule for\n";
        return 1;
    }
    const auto folder = context.root.resolve(kSudoersFolder);
    if (auto made = createDirectories(folder, 0750); !made) {
        err << "battery: " << made.error << "\n";
        return 1;
    }
    const auto rule = folder / "battery";
    // sudo skips names with a dot in its include folder, so the unchecked copy is not read as a
    // rule. It lies in the same folder because rename() replaces a file in one step only within
    // one file system.
    const auto temporary = folder / (".battery." + std::to_string(::getpid()));
    {
        // O_EXCL and O_NOFOLLOW make sure that a new file is written, never an existing one or the
        // target of a link. The inner block closes it before visudo reads it.
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0440));
        const std::string text = BatterySudoWriter::sudoersRule(owner->name);
        // The umask can take bits away from the mode given to open(), so it is set again. A short
        // write counts as a failure, since half a rule must not go further.
        if (!fd || ::fchmod(fd.get(), 0440) != 0 ||
            ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd.get()) != 0) {
            err << "battery: cannot write " << temporary.string() << ": " << std::strerror(errno) << "\n";
            ::unlink(temporary.c_str());
            return 1;
        }
    }
    const auto visudo = ToolPaths(context.root).resolve(kVisudo);
    if (::access(visudo.c_str(), X_OK) == 0) {
        ProcessRequest check;
        check.executable = visudo.string();
        // Checks only this file ("-f"), not the configuration as a whole.
        check.arguments = {"-c", "-q", "-f", temporary.string()};
        const auto checked = SystemProcessRunner(ToolPaths(context.root)).run(check);
        if (!checked.succeeded()) {
            ::unlink(temporary.c_str());
            err << "battery: visudo refused the rule: " << checked.standardError << checked.standardOutput << "\n";
            return 1;
        }
    }
    if (::rename(temporary.c_str(), rule.c_str()) != 0) {
        err << "battery: cannot install " << rule.string() << ": " << std::strerror(errno) << "\n";
        ::unlink(temporary.c_str());
        return 1;
    }
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself last through a crash; the file's content was synced before. A
    // failure is ignored, as the rule is already in place.
    if (directory) ::fsync(directory.get());
    out << "battery: sudoers rule written for " << owner->name << "\n";
    return 0;
}

}  // namespace

std::filesystem::path BatteryTool::stateFolder(const ToolContext& context) {
    // Start, stop and worker must arrive at the same folder, so all three ask here; under another
    // home a stop would not find the pid file.
    return context.root.home() / ".battery";
}

// Returns 0 on success, 1 when the work failed and 2 for a wrong command line.
int BatteryTool::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                     const ToolContext& context, const Invocation& invocation) {
    const auto is = [&](std::initializer_list<const char*> words) {
        if (arguments.size() != words.size()) return false;
        std::size_t i = 0;
        for (const char* word : words) {
            if (arguments[i++] != word) return false;
        }
        return true;
    };
    // These exact forms come first, because "maintain stop" would otherwise reach startLoop, which
    // would reject "stop" as a limit.
    if (is({"maintain", "stop"}) || is({"adapter", "on"}) || is({"charging", "on"})) {
        return giveBack(arguments, err, context);
    }
    if (arguments.size() >= 2 && arguments[0] == "maintain") return startLoop(arguments, out, err, context, invocation);
    if (!arguments.empty() && arguments[0] == "visudo") return writeSudoersRule(arguments, out, err, context);
    if (!arguments.empty() && (arguments[0] == kMaintainWorker || arguments[0] == kDischargeWorker)) {
        return runLoop(arguments, context);
    }
    err << "usage: battery maintain LIMIT [--force-discharge] | battery maintain stop | battery adapter on | "
           "battery charging on | battery visudo [USER]\n";
    return 2;
}

}  // namespace quillmar::platform
