/*
 * Drives a ChargeLimiter with no real processes, waits or hardware. The harness fills a
 * ChargeLimiterEnvironment with pointers to its own fakes and event log, so a test changes the
 * battery, clock or tool answers on the harness while the limiter keeps using the same objects.
 * Sleeping moves the manual clock forward, and tasks for later go to a queue on that same clock.
 * The tool is absent until a test calls installTool().
 */
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::testing {

bool FakeProcesses::signal(pid_t pid, int number) {
    signals.emplace_back(pid, number);
    auto it = table.find(pid);
    if (it == table.end()) return false;
    // A process that ignores TERM stays in the table until KILL. Erasing the entry makes exists()
    // false afterwards, and a later signal returns false though it is still recorded.
    if (number == SIGKILL || (number == SIGTERM && !it->second.ignoresTerm)) table.erase(it);
    return true;
}

platform::ProcessResult ChargeLimiterToolRunner::run(const platform::ProcessRequest& request) {
    requests.push_back(request);
    if (handler) return handler(request);
    return exited(0);
}

platform::ProcessResult ChargeLimiterToolRunner::exited(int status, std::string out, std::string err) {
    // RecordingProcessRunner takes the output before the status, so the arguments change places.
    return RecordingProcessRunner::exited(std::move(out), status, std::move(err));
}

platform::ProcessResult ChargeLimiterToolRunner::timedOut() {
    platform::ProcessResult result;
    result.launched = true;
    result.timedOut = true;
    return result;
}

std::vector<platform::ProcessRequest> ChargeLimiterToolRunner::containing(const std::string& word) const {
    std::vector<platform::ProcessRequest> found;
    for (const auto& request : requests) {
        for (const auto& argument : request.arguments) {
            // Whole arguments are compared, so `80` does not match `180`; the break keeps a
            // request that has the word twice from being listed twice.
            if (argument == word) {
                found.push_back(request);
                break;
            }
        }
    }
    return found;
}

ChargeLimiterHarness::ChargeLimiterHarness() {
    eventLog = std::make_unique<store::LogDatabase>(folder.path() / "events.sqlite", nullptr,
                                                    platform::SystemClock::shared(), log.log());
    console->user = "tester";
    console->ids["tester"] = ::getuid();
    limiter_ = std::make_unique<hardware::ChargeLimiter>(environment(), *smc);
}

ChargeLimiterHarness::~ChargeLimiterHarness() {
    limiter_.reset();
}

hardware::ChargeLimiter& ChargeLimiterHarness::restart() {
    // The old limiter goes before the new one is built, so the two do not overlap on the same
    // defaults.
    limiter_.reset();
    limiter_ = std::make_unique<hardware::ChargeLimiter>(environment(), *smc);
    return *limiter_;
}

hardware::ChargeLimiterEnvironment ChargeLimiterHarness::environment() {
    hardware::ChargeLimiterEnvironment env;
    env.defaults = defaults;
    env.clock = &clock;
    env.sleep = [this](double seconds) {
        clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
    };
    env.processRunner = runner;
    env.consoleUser = console;
    env.processes = processes;
    env.batteryStatus = battery;
    env.eventLog = eventLog.get();
    env.enqueueLocalAlert = [this](const std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string& id) {
        if (alertsFail) return false;
        alerts.push_back(id);
        return true;
    };
    env.runAfter = [this](double seconds, std::function<void()> task) {
        delayed.asyncAfter(
            std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
            std::move(task));
    };
    env.hostRoot = platform::HostRoot(hostRoot());
    env.trustedToolOwner = ::getuid();
    env.console = &log.log();
    return env;
}

void ChargeLimiterHarness::installTool(mode_t mode) {
    const auto path = folder.write("root/usr/local/quillmar/battery", "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
    // Folders get 0755 up to and including the harness folder, whatever mode the tool gets, so a
    // test can vary the tool's mode alone.
    for (auto dir = path.parent_path(); dir != folder.path().parent_path(); dir = dir.parent_path()) {
        ::chmod(dir.c_str(), 0755);
    }
}

std::string ChargeLimiterHarness::toolPath() const {
    return (hostRoot() / "usr/local/quillmar/battery").string();
}

std::vector<store::DiagnosticEvent> ChargeLimiterHarness::events(const std::string& policyId) {
    std::vector<store::DiagnosticEvent> matching;
    // At most 2000 events are fetched; the comparison below then keeps exact matches of policyId.
    for (auto& event : eventLog->fetchEvidenceEvents(2000, policyId)) {
        if (event.policyId == policyId) matching.push_back(std::move(event));
    }
    return matching;
}

}  // namespace quillmar::testing
