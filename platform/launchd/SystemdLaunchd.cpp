/*
 * Carries out launchctl's requests by writing systemd unit files and running systemctl. submit()
 * and bootstrap() both end in load() and differ in the unit folder and in whether the units are
 * enabled for the next boot. A job counts as loaded when its service file is in one of the two
 * unit folders, which is what the other requests check first. The store keeps the description as
 * it was loaded, while state() asks systemd about the run each time and does not write the answer
 * back.
 */
#include "platform/launchd/SystemdLaunchd.h"

#include <unistd.h>

#include <charconv>
#include <map>
#include <sstream>

#include "platform/core/AtomicFile.h"

namespace quillmar::platform {
namespace {

constexpr auto kSystemctlTimeout = std::chrono::seconds(120);

// Reads "Key=value" lines. The split is at the first "=", so "A=b=c" gives "b=c" for "A"; a line
// without "=" is skipped.
std::map<std::string, std::string> properties(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::optional<long> number(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
    // The whole text has to be a number: "12" gives 12, while "12x" and an empty value count as
    // absent.
    if (error != std::errc() || end != it->second.data() + it->second.size()) return std::nullopt;
    return value;
}

}  // namespace

// The root is copied into root_ and moved only into store_, which is declared last and so
// initialized last; moving it earlier would leave the store an emptied root.
SystemdLaunchd::SystemdLaunchd(HostRoot root, std::shared_ptr<ProcessRunner> runner, Folders folders)
    : root_(root), runner_(std::move(runner)), folders_(std::move(folders)), store_(std::move(root)) {}

bool SystemdLaunchd::systemdIsRunning() {
    return ::access("/run/systemd/system", F_OK) == 0;
}

ProcessResult SystemdLaunchd::systemctl(std::vector<std::string> arguments) const {
    ProcessRequest request;
    request.executable = kSystemctl;
    request.arguments = std::move(arguments);
    request.timeout = kSystemctlTimeout;
    return runner_->run(request);
}

LaunchdResult SystemdLaunchd::checked(const ProcessResult& result, const std::string& what) const {
    if (result.succeeded()) return {};
    // A systemctl that never started has no error output, so the runner's own launch error is the
    // reason then.
    std::string reason = result.launched ? result.standardError : result.launchError;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return {kFailed, what + " failed" + (reason.empty() ? "" : ": " + reason)};
}

// Finds the folder holding the job's service file, the persistent one first. The label is checked
// before it becomes part of a path, so an invalid one is simply not loaded.
std::optional<std::filesystem::path> SystemdLaunchd::unitFolderOf(const std::string& label) const {
    if (!LaunchJob::isValidLabel(label)) return std::nullopt;
    for (const auto& folder : {folders_.units, folders_.runtimeUnits}) {
        std::error_code error;
        if (std::filesystem::exists(folder / SystemdUnits::serviceName(label), error)) return folder;
    }
    return std::nullopt;
}

void SystemdLaunchd::removeUnits(const std::string& label, const std::filesystem::path& folder) const {
    std::error_code ignored;
    std::filesystem::remove(folder / SystemdUnits::serviceName(label), ignored);
    std::filesystem::remove(folder / SystemdUnits::timerName(label), ignored);
}

// Refusals that change no unit come first, then the files and the stored state are written, then
// systemd rereads its units, and only then is anything started, since systemctl may not know a new
// unit before daemon-reload.
LaunchdResult SystemdLaunchd::load(const LaunchJob& job, Lifetime lifetime) {
    std::string error;
    auto units = SystemdUnits::generate(job, &error);
    if (!units) return {kInvalid, "invalid job description: " + error};
    if (auto failed = store_.prepareFolders()) return {kFailed, *failed};
    // This returns without undo, which would delete the units and state of the job already loaded
    // under this label.
    if (unitFolderOf(job.label)) return {kAlreadyLoaded, "service already loaded: " + job.label};
    const auto folder = lifetime == Lifetime::untilUnloaded ? folders_.units : folders_.runtimeUnits;
    FileWriteOptions options;
    options.mode = 0644;
    // Takes back the files written so far, has systemd forget them and hands the failure through,
    // so that the label can be loaded again.
    auto undo = [&](LaunchdResult failure) {
        removeUnits(job.label, folder);
        store_.erase(job.label);
        systemctl({"daemon-reload"});
        return failure;
    };
    if (auto written = writeFileAtomically(folder / units->serviceName, units->service, options); !written)
        return undo({kFailed, written.error});
    if (units->timer) {
        if (auto written = writeFileAtomically(folder / *units->timerName, *units->timer, options); !written)
            return undo({kFailed, written.error});
    }
    LaunchJobState loaded;
    loaded.job = job;
    if (auto failed = store_.write(loaded)) return undo({kFailed, *failed});
    if (auto reloaded = checked(systemctl({"daemon-reload"}), "systemctl daemon-reload"); !reloaded.ok())
        return undo(reloaded);

    // At boot too, when it is a job of the boot (a submitted one is not).
    const std::string start = lifetime == Lifetime::untilUnloaded ? "enable" : "start";
    // "enable" alone only arranges the start at boot; "--now" starts the unit in this session as
    // well.
    auto run = [&](const std::string& unit) {
        std::vector<std::string> arguments{start};
        if (start == "enable") arguments.push_back("--now");
        arguments.push_back(unit);
        return checked(systemctl(arguments), "systemctl " + start + " " + unit);
    };
    // A submitted job starts whatever its description says. A bootstrapped one with only an
    // interval is left to its timer below.
    if (job.startsWhenLoaded() || lifetime == Lifetime::untilReboot) {
        if (auto started = run(units->serviceName); !started.ok()) return undo(started);
    }
    if (units->timerName) {
        if (auto started = run(*units->timerName); !started.ok()) return undo(started);
    }
    store_.note(job.label, "loaded as " + units->serviceName);
    return {};
}

LaunchdResult SystemdLaunchd::submit(const LaunchJob& job) {
    return load(job, Lifetime::untilReboot);
}

LaunchdResult SystemdLaunchd::bootstrap(const std::filesystem::path& definition) {
    std::string error;
    auto job = LaunchJob::load(root_.resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    return load(*job, Lifetime::untilUnloaded);
}

// Stops and forgets a job in an order that matters: the timer first, so it cannot start the
// service again, then the service, then the files, and the reload after they are gone.
LaunchdResult SystemdLaunchd::remove(const std::string& label, std::optional<pid_t> requester) {
    auto folder = unitFolderOf(label);
    if (!folder) return Launchd::notFound(label);
    const std::string service = SystemdUnits::serviceName(label);
    const std::string timer = SystemdUnits::timerName(label);
    const bool hasTimer = std::filesystem::exists(*folder / timer);
    if (hasTimer) systemctl({"disable", "--now", timer});
    // A job that removes itself goes on until it ends by itself: stopping its unit would end
    // the process that asked.
    auto main = number(properties(systemctl({"show", service, "--property=MainPID"}).standardOutput), "MainPID");
    // Compared with the unit's main process only; a request from a child of the job is not seen as
    // its own and stops the unit.
    const bool removesItself = requester && main && *main == *requester;
    auto stopped = checked(systemctl({"disable", removesItself ? "--no-reload" : "--now", service}),
                           "systemctl disable " + service);
    // Units and state go even when disabling failed; the caller still gets that failure as the
    // result.
    removeUnits(label, *folder);
    store_.erase(label);
    systemctl({"daemon-reload"});
    // systemd keeps a failed unit on record after its file is gone, until it is reset. The result
    // is ignored, since there is often nothing to reset.
    systemctl({"reset-failed", service});
    store_.note(label, "removed");
    return stopped;
}

// Only the label is used from the definition, but the file still has to load as a valid job.
LaunchdResult SystemdLaunchd::bootout(const std::filesystem::path& definition, std::optional<pid_t> requester) {
    std::string error;
    auto job = LaunchJob::load(root_.resolve(definition.string()), &error);
    if (!job) return {kFailed, error};
    return remove(job->label, requester);
}

LaunchdResult SystemdLaunchd::kickstart(const std::string& label, bool killRunning) {
    if (!unitFolderOf(label)) return Launchd::notFound(label);
    // "start" leaves a service that is already running as it is and succeeds.
    const std::string command = killRunning ? "restart" : "start";
    const std::string service = SystemdUnits::serviceName(label);
    return checked(systemctl({command, service}), "systemctl " + command + " " + service);
}

std::optional<LaunchJobState> SystemdLaunchd::state(const std::string& label) {
    if (!unitFolderOf(label)) return std::nullopt;
    auto state = store_.read(label);
    if (!state) return std::nullopt;
    auto shown = systemctl({"show", SystemdUnits::serviceName(label),
                            "--property=ActiveState,MainPID,ExecMainCode,ExecMainStatus,NRestarts"});
    // Without an answer from systemd the stored state is returned; load() wrote it before the
    // start, so it says exited with no pid.
    if (!shown.succeeded()) return state;
    const auto values = properties(shown.standardOutput);
    const std::string active = values.count("ActiveState") ? values.at("ActiveState") : "";
    const long pid = number(values, "MainPID").value_or(0);
    // The pid is needed besides the state: a service waiting for its automatic restart is
    // "activating" but has no main process.
    const bool running =
        pid > 0 && (active == "active" || active == "activating" || active == "deactivating" || active == "reloading");
    state->status = running ? LaunchJobState::Status::running : LaunchJobState::Status::exited;
    state->pid = running ? static_cast<pid_t>(pid) : 0;
    if (auto restarts = number(values, "NRestarts")) state->starts = static_cast<std::uint64_t>(*restarts);
    // How the last run ended (CLD_EXITED 1, CLD_KILLED 2, CLD_DUMPED 3).
    const long code = number(values, "ExecMainCode").value_or(0);
    const long status = number(values, "ExecMainStatus").value_or(0);
    // Code 1 with status 3 is exit status 3; code 2 with status 9 is signal 9. Code 0 means no run
    // has ended, and neither field is set.
    if (!running && code == 1) state->exitStatus = static_cast<int>(status);
    if (!running && (code == 2 || code == 3)) state->terminationSignal = static_cast<int>(status);
    return state;
}

// The labels come from the store, and state() drops those whose unit file is gone, such as
// submitted jobs after a reboot.
std::vector<LaunchJobState> SystemdLaunchd::list() {
    return statesOf(store_.labels());
}

}  // namespace quillmar::platform
