// The battery tool path, helper-failure incidents and the helper processes, with a
// recording process runner in place of `sudo`, `pgrep` and `pkill`.
#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "daemon/hardware/HelperFailureIncidents.h"
#include "daemon/hardware/HelperProcesses.h"
#include "platform/core/ProcessRunner.h"
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"

namespace quillmar::hardware {
namespace {

using platform::ProcessRequest;
using platform::ProcessResult;
using testing::ChargeLimiterHarness;
using testing::ChargeLimiterToolRunner;

// The tool is started as sudo -H -u <user> <tool> <verb> ..., so the verb is the fifth argument,
// at index 4. The size check comes first and keeps shorter sudo calls from being read past their
// end.
bool isToolRun(const ProcessRequest& request, const std::string& verb) {
    return request.executable == "/usr/bin/sudo" && request.arguments.size() > 4 && request.arguments[4] == verb;
}

// A `battery` tool that does what it is asked to the fake SMC, with workers visible to pgrep.
class ChargeLimiterToolPath : public ::testing::Test {
protected:
    // Installs the tool and a handler that plays sudo, pgrep and pkill. Tool runs change the fake
    // SMC, so when the limiter reads the state back it finds what the command asked for, and a
    // repeated request can be recognised as already done.
    void SetUp() override {
        h.installTool();
        h.runner->handler = [this](const ProcessRequest& request) -> ProcessResult {
            // Answers as pgrep does: status 0 with a pid when something matches, status 1 with no
            // output when nothing does.
            if (request.executable == "/usr/bin/pgrep") {
                return ChargeLimiterToolRunner::exited(workersRunning ? 0 : 1, workersRunning ? "4242\n" : "");
            }
            if (request.executable == "/usr/bin/pkill") {
                workersRunning = false;
                return ChargeLimiterToolRunner::exited(0);
            }
            if (isToolRun(request, "maintain")) {
                // Looked at before the argument, so a set maintainAnswer also covers "maintain
                // stop". Neither the SMC nor workersRunning changes then, as with a tool that did
                // nothing.
                if (maintainAnswer) return *maintainAnswer;
                const std::string what = request.arguments[5];
                if (what == "stop") {
                    if (stopAnswer) return *stopAnswer;
                    h.smc->chargingEnabled = true;
                    h.smc->adapterDischarge = false;
                    return ChargeLimiterToolRunner::exited(0);
                }
                // A seventh argument is the force-discharge flag. A plain limit of 80 leaves
                // charging off at 85% and on at 60%, whereas draining turns charging off and the
                // adapter discharge on whatever the percentage.
                const bool drain = request.arguments.size() > 6;
                h.smc->chargingEnabled = !drain && std::stoi(what) > *h.battery->percent;
                h.smc->adapterDischarge = drain;
                workersRunning = true;
                return ChargeLimiterToolRunner::exited(0);
            }
            if (isToolRun(request, "adapter")) h.smc->adapterDischarge = false;
            if (isToolRun(request, "charging")) h.smc->chargingEnabled = true;
            return ChargeLimiterToolRunner::exited(0);
        };
    }
    ChargeLimiter& limiter() { return h.limiter(); }
    // Gathers the runs of one verb since the request list was last cleared, in the order they were
    // made. "maintain stop" counts as a maintain run too, so the disable tests count their stops
    // with it.
    std::vector<ProcessRequest> toolRuns(const std::string& verb) {
        std::vector<ProcessRequest> runs;
        for (const auto& request : h.runner->requests) {
            if (isToolRun(request, verb)) runs.push_back(request);
        }
        return runs;
    }

    ChargeLimiterHarness h;
    // Shared by the pgrep, pkill and maintain answers: a maintain run with a limit sets it and
    // pkill clears it. A test can also clear it by hand to play a worker that died.
    bool workersRunning = false;
    // While empty, the fake tool works normally. Set, it is returned in place of doing the work;
    // stopAnswer does the same for "maintain stop" only.
    std::optional<ProcessResult> maintainAnswer;
    std::optional<ProcessResult> stopAnswer;
};

TEST_F(ChargeLimiterToolPath, EnableRunsMaintainAsTheConsoleUserAndARepeatOnlyVerifies) {
    h.battery->percent = 85;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    auto runs = toolRuns("maintain");
    ASSERT_EQ(runs.size(), 1u);
    // -H and -u run the tool as the console user with that user's home folder, and the tool is
    // named by its full path, so nothing is looked up in a search path.
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"-H", "-u", "tester", h.toolPath(), "maintain", "80"}));
    EXPECT_EQ(runs[0].timeout, std::chrono::milliseconds(2000));
    EXPECT_EQ(runs[0].terminationGrace, std::chrono::milliseconds(250));
    EXPECT_EQ(limiter().inspectForTesting().lastCommandSignature, "battery-cli:maintain:80");
    auto record = limiter().lastApplyState();
    EXPECT_EQ(record["operation"], "battery_cli_maintain");
    EXPECT_EQ(record["charging_allowed"], false);
    EXPECT_EQ(record.size(), 15u);
    EXPECT_EQ(h.smc->indicator, 3);
    EXPECT_EQ(h.events("battery.cli_maintain").size(), 1u);

    // Limit, SMC state and running worker all match the first request, so the limiter only checks
    // and starts no second run. The count staying at 1 shows it, as does the operation name.
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(toolRuns("maintain").size(), 1u);
    EXPECT_EQ(limiter().lastApplyState()["operation"], "battery_cli_verified_duplicate");

    // The SMC still reads as it should, but with no worker nothing would hold the limit later on.
    // The repeat therefore has to start the tool again and not settle for the check.
    workersRunning = false;  // the loop died
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(toolRuns("maintain").size(), 2u);
}

TEST_F(ChargeLimiterToolPath, SafetyDrainAsksForForceDischarge) {
    // The charge is already below the limit, yet the flag is still passed: the mode decides it,
    // not the percentage. The signature carries the mode as well, so a plain 80 and a draining 80
    // do not look like the same command.
    h.battery->percent = 60;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80, .mode = hardware::ChargeLimitRequest::Mode::safetyDrain}));
    auto runs = toolRuns("maintain");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments.back(), "--force-discharge");
    EXPECT_EQ(h.smc->indicator, 1);
    EXPECT_EQ(limiter().lastApplyState()["operation"], "battery_cli_maintain_force_discharge");
    EXPECT_EQ(limiter().inspectForTesting().lastCommandSignature, "battery-cli:maintain:80:force-discharge");
}

TEST_F(ChargeLimiterToolPath, NobodyAtTheConsoleMeansNoToolRun) {
    // Root at the console is refused just like an empty console, so the tool is not started for
    // either. Both rounds leave an error record.
    for (std::optional<std::string> user : {std::optional<std::string>("root"), std::optional<std::string>()}) {
        h.console->user = user;
        EXPECT_FALSE(limiter().enableLimit({.limit = 80}));
        EXPECT_TRUE(toolRuns("maintain").empty());
        auto record = limiter().lastApplyState();
        EXPECT_EQ(record["operation"], "battery_cli_unavailable");
        EXPECT_EQ(record["status"], "error");
    }
    // The same refusal twice in a row is one row of the log, counting both.
    const auto unavailable = h.events("battery.cli_unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(unavailable[0].payload)["repeat_count"], 2);
}

// Write permission for others on the file, or for the group on its folder, is enough to refuse the
// tool. A writable folder matters as much as the file, since whoever can write there can put
// another file in its place. The path is accepted again once both modes are 0755, so the answer
// follows the present modes.
TEST_F(ChargeLimiterToolPath, ToolIsTrustedOnlyWhenNobodyElseCanChangeIt) {
    ::chmod(h.toolPath().c_str(), 0777);
    EXPECT_FALSE(limiter().installedBatteryPath());
    ::chmod(h.toolPath().c_str(), 0755);
    const auto folder = std::filesystem::path(h.toolPath()).parent_path();
    ::chmod(folder.c_str(), 0775);
    EXPECT_FALSE(limiter().installedBatteryPath());
    ::chmod(folder.c_str(), 0755);
    // The answer leaves out the harness's host root, whereas the tool path in the sudo arguments
    // includes it.
    EXPECT_EQ(limiter().installedBatteryPath(), "/usr/local/quillmar/battery");
}

// Each component of the path as it is written is looked at, without following links: a link
// counts only where nobody else could have put it, and what it points to is checked as well.
// The tool then runs at the path that was checked.
TEST_F(ChargeLimiterToolPath, EveryComponentOfThePathIsCheckedWithoutFollowingLinks) {
    const std::filesystem::path root = h.hostRoot();
    const auto tool = root / "usr/local/quillmar/battery";
    const auto quillmarFolder = tool.parent_path();
    const auto shelf = root / "opt/shelf";
    // One arrangement of files. build runs on a freshly installed tool and captures the paths by
    // reference, so it may only run while this test's locals exist.
    struct Layout {
        const char* name;
        bool trusted;
        std::function<void()> build;
    };
    // Moves the tool into the given folder and leaves an absolute link at its old place. chmod
    // sets the mode exactly, as the mode of a newly created folder would depend on the process's
    // umask.
    auto moveToolTo = [&](const std::filesystem::path& folder, mode_t mode) {
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), mode);
        std::filesystem::rename(tool, folder / "battery");
        std::filesystem::create_symlink(folder / "battery", tool);
    };
    const std::vector<Layout> layouts{
        {"a plain file", true, [] {}},
        {"a link in a private folder to a private file", true, [&] { moveToolTo(shelf, 0755); }},
        {"a relative link through ..", true,
         [&] {
             moveToolTo(shelf, 0755);
             std::filesystem::remove(tool);
             // Relative links start from the link's own folder: from usr/local/quillmar the three
             // .. lead to the root, and opt/shelf/battery goes down again from there.
             std::filesystem::create_symlink("../../../opt/shelf/battery", tool);
         }},
        {"a link to a file in a folder others can write", false, [&] { moveToolTo(shelf, 0777); }},
        {"a link in a folder others can write, sticky or not", false,
         [&] {
             // The shelf is private, so only the link's own folder can be the reason for the
             // refusal. The sticky bit keeps others from removing the link but still lets them
             // create files there, and it does not change the outcome.
             moveToolTo(shelf, 0755);
             ::chmod(quillmarFolder.c_str(), 01777);
         }},
        {"a folder on the way that is a link into a folder others can write", false,
         [&] {
             std::filesystem::create_directories(root / "open");
             ::chmod((root / "open").c_str(), 0777);
             // The tool and its own folder keep their modes. What fails is "open", which does not
             // appear in the path as written and is reached only through the link, so the check
             // has to walk the target's folders too.
             std::filesystem::rename(quillmarFolder, root / "open/quillmar");
             std::filesystem::create_directory_symlink(root / "open/quillmar", quillmarFolder);
         }},
        {"a link that points to itself", false,
         [&] {
             std::filesystem::remove(tool);
             // Following this link would never end, so the check must give up and refuse it,
             // without hanging or throwing.
             std::filesystem::create_symlink(tool, tool);
         }},
        {"a link to nothing", false,
         [&] {
             std::filesystem::remove(tool);
             std::filesystem::create_symlink(shelf / "missing", tool);
         }},
    };
    for (const auto& layout : layouts) {
        h.installTool();
        layout.build();
        EXPECT_EQ(limiter().installedBatteryPath().has_value(), layout.trusted) << layout.name;
        if (layout.trusted) {
            h.battery->percent = 85;
            // Earlier layouts left runs on record, and clearing them makes sure the run examined
            // belongs to this layout. Force is needed as well, because the same limit of 80 could
            // otherwise be answered by a check without a new run.
            h.runner->requests.clear();
            limiter().enableLimit({.limit = 80, .force = true});
            auto runs = toolRuns("maintain");
            ASSERT_FALSE(runs.empty()) << layout.name;
            EXPECT_EQ(runs.back().arguments[3], tool.string()) << layout.name << ": the path checked is the one run";
        }
        // Each layout must start from nothing, since a link or an open mode left behind would
        // decide the next one. The folders do not all exist in every layout, and the error code
        // keeps a failed removal from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(root / "usr", ignored);
        std::filesystem::remove_all(root / "opt", ignored);
        std::filesystem::remove_all(root / "open", ignored);
    }
}

TEST_F(ChargeLimiterToolPath, ALinkOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link away";
    const std::filesystem::path root = h.hostRoot();
    const auto tool = root / "usr/local/quillmar/battery";
    std::filesystem::create_directories(root / "opt");
    std::filesystem::rename(tool, root / "opt/battery");
    std::filesystem::create_symlink(root / "opt/battery", tool);
    ASSERT_TRUE(limiter().installedBatteryPath());
    // lchown changes the link itself and not the file it points to. As the same link was accepted
    // a line earlier, its owner is the only thing that can cause the refusal.
    ASSERT_EQ(::lchown(tool.c_str(), 4321, 4321), 0);
    EXPECT_FALSE(limiter().installedBatteryPath());
}

TEST_F(ChargeLimiterToolPath, FailedStopFallsBackToDirectVanillaWrites) {
    h.smc->limit = 80;
    h.smc->chargingEnabled = false;
    stopAnswer = ChargeLimiterToolRunner::exited(1, "", "no");
    // The call succeeds although the tool failed, because the direct SMC writes reached the
    // vanilla state. The record keeps both facts: the error of the helper, and the fallback that
    // worked.
    EXPECT_TRUE(limiter().disableLimit(false));
    EXPECT_TRUE(h.smc->isVanilla());
    auto record = limiter().lastApplyState();
    EXPECT_EQ(record["status"], "error") << "the helper failure is folded in";
    EXPECT_EQ(record["operation"], "battery_cli_stop");
    EXPECT_EQ(record["direct_vanilla_fallback_used"], true);
    EXPECT_EQ(record["direct_vanilla_fallback_ok"], true);
    EXPECT_EQ(record["helper_recovery"], "terminated_and_retry_pending");
    auto events = h.events("battery.cli_vanilla");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, "battery_cli_failed_direct_vanilla_restore");
    EXPECT_EQ(events[0].resultState, "success");
    EXPECT_TRUE(limiter().helperFailureHeartbeatState()) << "the incident stays open after a fallback";

    stopAnswer.reset();
    // Forced, because the SMC is vanilla already and an unforced disable could stop at checking
    // that. Only a tool run that works can close the incident.
    EXPECT_TRUE(limiter().disableLimit(true));
    EXPECT_FALSE(limiter().helperFailureHeartbeatState()) << "a working tool closes the incident";
    EXPECT_FALSE(limiter().lastApplyState().contains("helper_recovery"));
}

// Follows the number of stops: the first disable makes one, the unforced repeat only checks and
// leaves it at one, and the forced one brings it to two. A stop that works needs no separate
// adapter or charging command, so those lists stay empty.
TEST_F(ChargeLimiterToolPath, ForcedDisableAlwaysStopsAndUnforcedRepeatVerifies) {
    EXPECT_TRUE(limiter().disableLimit(false));
    EXPECT_EQ(limiter().inspectForTesting().lastCommandSignature, "battery-cli:vanilla");
    EXPECT_TRUE(limiter().disableLimit(false));
    EXPECT_EQ(limiter().lastApplyState()["operation"], "battery_cli_stop_verified_duplicate");
    EXPECT_EQ(toolRuns("maintain").size(), 1u);
    EXPECT_TRUE(limiter().disableLimit(true));
    EXPECT_EQ(toolRuns("maintain").size(), 2u);
    EXPECT_TRUE(toolRuns("adapter").empty());
    EXPECT_TRUE(toolRuns("charging").empty());
}

TEST_F(ChargeLimiterToolPath, HungToolBecomesOneIncidentWithOneAlert) {
    maintainAnswer = ChargeLimiterToolRunner::timedOut();
    // A fixed id makes the stored incident and the alert predictable. Both time-outs below must
    // end up under this one id with a single alert.
    h.limiter().setHelperFailureIncidentHooksForTesting([] { return std::string("INCIDENT-1"); }, nullptr);
    EXPECT_FALSE(limiter().enableLimit({.limit = 80}));
    EXPECT_FALSE(limiter().enableLimit({.limit = 80}));

    auto record = limiter().lastApplyState();
    EXPECT_EQ(record["status"], "error");
    EXPECT_EQ(record["error_code"], "ERR_BATTERY_HELPER_TIMEOUT");
    EXPECT_EQ(record["helper_failure_incident_id"], "INCIDENT-1");
    EXPECT_EQ(h.alerts, std::vector<std::string>{"INCIDENT-1"});
    auto stored = h.defaults->dictionary(HelperFailureIncidents::kPersistenceKey);
    ASSERT_TRUE(stored);
    // The summary is taken from the apply record and not spelled out, so this checks that the two
    // places agree while leaving the wording free to change.
    EXPECT_EQ(*stored, (nlohmann::json{{"id", "INCIDENT-1"},
                                       {"code", "ERR_BATTERY_HELPER_TIMEOUT"},
                                       {"summary", record["summary"]},
                                       {"alert_queued", true}}));
    EXPECT_FALSE(h.events("battery.helper_failure").empty());
    EXPECT_FALSE(h.runner->containing("-KILL").empty()) << "workers are cleaned up after the time-out";

    auto heartbeat = limiter().helperFailureHeartbeatState();
    ASSERT_TRUE(heartbeat);
    // The heartbeat carries the generation of the last apply, so a reader can match the failure to
    // the record it belongs to.
    EXPECT_EQ((*heartbeat)["battery_helper_failure_generation"], limiter().lastApplyWithGeneration().generation);

    // The new limiter knows of the incident only through the stored defaults. Finding the same id
    // shows that a restart neither loses the incident nor opens a second one.
    auto& restarted = h.restart();
    const auto restored = restarted.helperFailureIncidentForTesting();
    ASSERT_TRUE(restored.active);
    EXPECT_EQ(restored.active->id, "INCIDENT-1");

    maintainAnswer.reset();
    // One working run closes the incident and also removes the stored copy. If the copy stayed,
    // the next restart would bring the closed incident back.
    EXPECT_TRUE(restarted.enableLimit({.limit = 80}));
    EXPECT_FALSE(restarted.helperFailureHeartbeatState());
    EXPECT_FALSE(h.defaults->contains(HelperFailureIncidents::kPersistenceKey));
}

TEST_F(ChargeLimiterToolPath, FailedAlertIsRetriedAtTheNextHeartbeat) {
    h.alertsFail = true;
    limiter().recordHelperFailure("ERR_BATTERY_HELPER_EXIT", "stopped");
    // The incident is stored even though the alert could not be sent, with alert_queued false as
    // the note that it is still owed. The next heartbeat sends it and sets the flag, and the
    // heartbeat after that must not send another.
    EXPECT_EQ(h.defaults->dictionary(HelperFailureIncidents::kPersistenceKey)->at("alert_queued"), false);
    h.alertsFail = false;
    auto heartbeat = limiter().helperFailureHeartbeatState();
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.defaults->dictionary(HelperFailureIncidents::kPersistenceKey)->at("alert_queued"), true);
    limiter().helperFailureHeartbeatState();
    EXPECT_EQ(h.alerts.size(), 1u);
}

TEST(BatteryHelperFailureIncidentState, RestoresOnlyWellFormedIncidents) {
    struct Case {
        nlohmann::json stored;
        bool restored;
        bool queued;
    };
    // Id, code and summary decide whether an incident comes back: an empty id, a missing code or a
    // value that is no object gives none. alert_queued is more lenient: when missing or not a
    // boolean it reads as false, and the incident is still restored.
    for (const Case& c :
         {Case{{{"id", "A"}, {"code", "C"}, {"summary", "S"}, {"alert_queued", true}}, true, true},
          Case{{{"id", "A"}, {"code", "C"}, {"summary", "S"}}, true, false},
          Case{{{"id", "A"}, {"code", "C"}, {"summary", "S"}, {"alert_queued", "yes"}}, true, false},
          Case{{{"id", ""}, {"code", "C"}, {"summary", "S"}}, false, false},
          Case{{{"id", "A"}, {"summary", "S"}}, false, false}, Case{nlohmann::json::array(), false, false}}) {
        BatteryHelperFailureIncidentState state;
        state.restore(c.stored);
        EXPECT_EQ(state.active.has_value(), c.restored) << c.stored.dump();
        if (state.active) {
            EXPECT_EQ(state.active->alertQueued, c.queued);
        }
        // What was refused must not be written out again: there is a payload exactly when an
        // incident was restored.
        EXPECT_EQ(state.persistencePayload().has_value(), c.restored);
    }
}

// At 8% with charging off, a request for a limit first has to get the battery charging. The tool
// is asked once to reset the adapter and once to allow charging, and the last signature names this
// rescue and not the limit of 80.
TEST_F(ChargeLimiterToolPath, DeepDischargeRestoresThroughTheTool) {
    h.smc->chargingEnabled = false;
    h.battery->percent = 8;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(toolRuns("adapter").size(), 1u);
    EXPECT_EQ(toolRuns("charging").size(), 1u);
    EXPECT_EQ(limiter().inspectForTesting().lastCommandSignature, "deep-discharge");
}

// --- Worker pid files.

class ChargeLimiterPidFiles : public ChargeLimiterToolPath {
protected:
    // Members are built in this order, and processes needs the two above it. This happens before
    // SetUp, so the environment is taken before the tool is installed; later changes to the fake
    // process table and console reach it all the same.
    ChargeLimiterEnvironment env = h.environment();
    ChargeLimiterTestHooks noHooks;
    HelperProcesses processes{env, noHooks};

    std::filesystem::path batteryFolder() { return h.homeFolder() / ".battery"; }
    void writePidFile(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(batteryFolder());
        std::ofstream(batteryFolder() / name) << content;
    }
};

TEST_F(ChargeLimiterPidFiles, SignalsOnlyTheConsoleUsersWorkers) {
    // Three live processes, of which only the first may be signalled: 5151 belongs to the user but
    // runs something else, as when an old pid has been reused, and 6161 is a battery worker of
    // another user. Both the owner and the command line have to fit.
    h.processes->table[4242] = {::getuid(), h.toolPath() + " maintain_synchronous 80", true};
    h.processes->table[5151] = {::getuid(), "/usr/bin/vim notes", false};
    h.processes->table[6161] = {::getuid() + 1, h.toolPath() + " discharge 80", false};
    // Blanks and the line end around the number are accepted.
    writePidFile("quillmar.maintain.pid", " 4242\n");
    writePidFile("battery.pid", "5151");
    writePidFile("quillmar.discharge.pid", "6161");
    EXPECT_TRUE(processes.hasActiveBatteryWorkers());

    processes.stopKnownBatteryPidFiles();
    // The worker is asked to stop with SIGTERM before SIGKILL, and the list holds no signal for
    // the other two pids. The stale battery.pid is still removed, though its process is left
    // alone.
    EXPECT_EQ(h.processes->signals, (std::vector<std::pair<pid_t, int>>{{4242, SIGTERM}, {4242, SIGKILL}}));
    EXPECT_FALSE(std::filesystem::exists(batteryFolder() / "quillmar.maintain.pid"));
    EXPECT_FALSE(std::filesystem::exists(batteryFolder() / "battery.pid"));
    EXPECT_FALSE(processes.hasActiveBatteryWorkers());
}

TEST_F(ChargeLimiterPidFiles, UnreadablePidFilesFallBackToPatterns) {
    // One file holds no number and the other names a process that is not in the table. Neither
    // gives an answer, so the limiter must ask pgrep, which finds nothing until workersRunning is
    // set further down.
    writePidFile("quillmar.maintain.pid", "abc");
    writePidFile("battery.pid", "999999");
    EXPECT_FALSE(processes.hasActiveBatteryWorkers());
    // One scan of the process table asks for every tool and worker at once, as pgrep reads it.
    const auto scans = h.runner->containing("-f");
    ASSERT_EQ(scans.size(), 1u);
    regex_t expression;
    // pgrep reads its pattern as an extended regular expression, so compiling it the same way
    // tests what it would really match. A pattern that does not compile stops the test here.
    ASSERT_EQ(::regcomp(&expression, scans[0].arguments.back().c_str(), REG_EXTENDED | REG_NOSUB), 0);
    const std::string suffix = "/usr/local/quillmar/battery";
    // Cuts the known ending off the tool path to get the harness's root, because the pattern is
    // built from paths under that root.
    const std::string root = h.toolPath().substr(0, h.toolPath().size() - suffix.size());
    for (const std::string tool :
         {"/usr/local/quillmar/battery", "/usr/local/bin/battery", "/usr/local/co.tervund.battery/battery"}) {
        for (const std::string word : {"maintain_synchronous 80", "maintain_voltage_synchronous 80", "discharge 40"})
            EXPECT_EQ(::regexec(&expression, (root + tool + " " + word).c_str(), 0, nullptr, 0), 0) << tool << word;
        // These commands end by themselves and are no workers. Had the pattern matched them, a
        // status query or a stop in progress would count as a running worker.
        for (const std::string other : {" status", " maintain stop"})
            EXPECT_NE(::regexec(&expression, (root + tool + other).c_str(), 0, nullptr, 0), 0) << tool << other;
    }
    EXPECT_NE(::regexec(&expression, "/usr/bin/vim discharge", 0, nullptr, 0), 0);
    EXPECT_NE(::regexec(&expression, (root + "/usr/local/coXtervund.battery/battery discharge").c_str(), 0, nullptr, 0),
              0)
        << "a dot in a path is no wildcard";
    ::regfree(&expression);
    workersRunning = true;
    EXPECT_TRUE(processes.hasActiveBatteryWorkers());
}

TEST_F(ChargeLimiterPidFiles, LinksAreNeverFollowed) {
    // The process is a proper worker and its pid is in the linked file, so reading through the
    // link would lead to a signal. An empty signal list therefore shows that the link was not
    // followed.
    h.processes->table[4242] = {::getuid(), h.toolPath() + " maintain_synchronous 80", false};
    const auto elsewhere = h.folder.write("elsewhere/pid", "4242");
    std::filesystem::create_directories(batteryFolder());
    std::filesystem::create_symlink(elsewhere, batteryFolder() / "quillmar.maintain.pid");
    processes.stopKnownBatteryPidFiles();
    EXPECT_TRUE(h.processes->signals.empty());
    EXPECT_TRUE(std::filesystem::exists(elsewhere));

    std::filesystem::remove_all(batteryFolder());
    const auto decoy = h.folder.path() / "decoy";
    std::filesystem::create_directories(decoy);
    std::ofstream(decoy / "quillmar.maintain.pid") << "4242";
    // Now the pid file is an ordinary file and the folder above it is the link. Checking only the
    // last component would miss this, and the decoy's file would be read and deleted.
    std::filesystem::create_symlink(decoy, batteryFolder());
    processes.stopKnownBatteryPidFiles();
    EXPECT_TRUE(h.processes->signals.empty());
    EXPECT_TRUE(std::filesystem::exists(decoy / "quillmar.maintain.pid"));
}

// The self-test's machine: nobody at the console and a runner that starts nothing. No pid
// file is read, removed or acted on, and no worker is signalled.
TEST_F(ChargeLimiterPidFiles, NobodyAtTheConsoleAndNoProcessesTouchesNoWorker) {
    h.console->user.reset();
    h.runner->handler = [](const ProcessRequest&) {
        platform::ProcessResult refused;
        refused.launched = false;
        refused.launchError = "refused";
        return refused;
    };
    // A worker and a pid file that fit each other are set up on purpose: with a user at the
    // console they would lead to signals, so their surviving untouched means something.
    h.processes->table[4242] = {::getuid(), h.toolPath() + " maintain_synchronous 80", false};
    writePidFile("quillmar.maintain.pid", "4242");
    EXPECT_FALSE(processes.hasActiveBatteryWorkers());
    processes.stopAllBatteryWorkers();
    // The home folder is handed over directly here, so the missing console user alone does not
    // hide the pid file. It must still stay where it is.
    processes.cleanupBatteryWorkersAfterHelperFailure(h.homeFolder().string());
    EXPECT_TRUE(h.processes->signals.empty());
    EXPECT_TRUE(h.processes->table.contains(4242));
    EXPECT_TRUE(std::filesystem::exists(batteryFolder() / "quillmar.maintain.pid"));
    for (const auto& request : h.runner->requests) EXPECT_NE(request.executable, h.toolPath());
}

TEST_F(ChargeLimiterToolPath, CommandRunnerHookReplacesEveryRun) {
    std::vector<std::vector<std::string>> seen;
    limiter().changeTestHooks([&](ChargeLimiterTestHooks& hooks) {
        hooks.batteryCommandOverride = "/mock/battery";
        hooks.consoleUserOverride = "quillmar-test";
        hooks.userHomeOverride = "/tmp/quillmar-vcli";
        // Takes the place of the runner and notes each command. It holds a reference to seen, so
        // the hook must not be called after this test's locals are gone.
        hooks.commandRunnerOverride = [&](const std::string& command, const std::vector<std::string>& arguments) {
            std::vector<std::string> call{command};
            call.insert(call.end(), arguments.begin(), arguments.end());
            seen.push_back(call);
            return true;
        };
        // The replaced commands change nothing in the fake SMC, so a real look at the state could
        // not confirm them. This hook answers yes in its place.
        hooks.batteryCLIStateOverride = [](bool, bool) { return true; };
    });
    EXPECT_TRUE(limiter().enableLimit({.limit = 80, .mode = hardware::ChargeLimitRequest::Mode::holdCharging}));
    // The hook gets the bare command, without sudo and its user arguments, and holdCharging adds
    // no flag to the limit. Other calls may come before or after it, so the list is searched and
    // not compared whole.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::vector<std::string>{"/mock/battery", "maintain", "80"}),
              seen.end());
    EXPECT_TRUE(h.runner->containing("maintain").empty()) << "no real tool run with the hook set";
    // The reset also forgets the last signature. If it stayed, a command that only the hook had
    // seen could later pass for one already carried out.
    limiter().resetBatteryCommandRunnerForTesting();
    EXPECT_FALSE(limiter().testHooks().commandRunnerOverride);
    EXPECT_FALSE(limiter().inspectForTesting().lastCommandSignature);
}

TEST(ChargeLimiter, VanillaFallbackSmokeCheckPassesOnlyWhenTheFallbackCarries) {
    ChargeLimiterHarness h;
    EXPECT_TRUE(h.limiter().batteryHelperFailureVanillaFallbackSmokeForTesting(h.smc));
    EXPECT_TRUE(h.smc->isVanilla());
    // Read after the check has run: a leftover override would keep steering the limiter away from
    // the real tool and SMC.
    const auto hooks = h.limiter().testHooks();
    EXPECT_FALSE(hooks.smcOverride) << "the check removes what it installed";
    EXPECT_FALSE(hooks.commandRunnerOverride);
    EXPECT_FALSE(hooks.forceBatteryCLIPathForTesting);

    // An indicator that never fails makes the first disable succeed: the check must fail.
    ChargeLimiterHarness working;
    working.limiter().changeTestHooks(
        [](ChargeLimiterTestHooks& hooks) { hooks.chargeIndicatorWriterOverride = [](std::uint8_t) { return true; }; });
    EXPECT_FALSE(working.limiter().batteryHelperFailureVanillaFallbackSmokeForTesting(working.smc));
}

// --- The bounded runner on real processes.

TEST(ChargeLimiterProcesses, BoundedRunsReportExitTimeoutAndLaunchFailure) {
    ChargeLimiterHarness h;
    // Uses the real file system root, since /bin/sh and /bin/cat do not exist under the harness's
    // own root. The handler copies the shared pointer, which keeps the runner alive for as long as
    // the harness can call it.
    auto runner = std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(platform::HostRoot("/")));
    h.runner->handler = [runner](const ProcessRequest& request) { return runner->run(request); };
    const auto env = h.environment();
    const ChargeLimiterTestHooks noHooks;
    const HelperProcesses processes(env, noHooks);
    // A tool that ran and returned 3 counts as exited, with its output kept. Only a tool that
    // could not be started is launchFailed. runShortCommand folds this into a yes or no, and a
    // nonzero status is a no.
    auto exited = processes.runBoundedProcess("/bin/sh", {"-c", "echo out; exit 3"}, std::nullopt, 2.0);
    EXPECT_EQ(exited.kind, BoundedProcessResult::Kind::exited);
    EXPECT_EQ(exited.status, 3);
    EXPECT_EQ(exited.reason, BoundedProcessResult::reasonExit);
    EXPECT_EQ(exited.standardOutput, "out\n");
    EXPECT_FALSE(processes.runShortCommand("/bin/sh", {"-c", "exit 3"}));
    EXPECT_EQ(processes.runBoundedProcess("/no/such/tool", {}, std::nullopt, 2.0).kind,
              BoundedProcessResult::Kind::launchFailed);
    // cat ends only when its input does, so getting "fed" back within the time shows both that the
    // text was written and that the input was closed afterwards.
    EXPECT_EQ(processes.runBoundedProcess("/bin/cat", {}, std::string("fed"), 2.0).standardOutput, "fed");
    // A helper that ignores the polite stop is killed once its time is up.
    EXPECT_EQ(
        processes.runBoundedProcess("/bin/sh", {"-c", "trap '' TERM; while :; do :; done"}, std::nullopt, 0.05).kind,
        BoundedProcessResult::Kind::timedOut);
}

}  // namespace
}  // namespace quillmar::hardware
