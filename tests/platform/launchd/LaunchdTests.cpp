/*
 * Checks launchd jobs from their written form up to real processes. Property list tests take jobs
 * through XML and back, and the command-line tests hand arguments to LaunchctlTool with a
 * recording fake behind it, so neither starts a job. The fixture tests run shell scripts through
 * DetachedLaunchd below a temporary root. Script and test meet through files there: a script
 * appends a line when it runs and polls for a marker file before it ends. Because starts and ends
 * happen in other processes, checks on them poll with eventually until the expected state shows.
 * The closing test feeds plain numbers to the restart delay calculation.
 */
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/ProcessRunner.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/RestartThrottle.h"
#include "platform/plist/PropertyList.h"
#include "platform/tools/LaunchctlTool.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/SwitchableUser.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::eventually;
using testing::TempDir;

// Stands in for a service manager and keeps what it was asked, so a test can check how
// command-line words became calls. Submit, bootstrap and kickstart succeed whatever the value of
// loaded; remove and state follow it.
class FakeLaunchd final : public Launchd {
public:
    LaunchdResult submit(const LaunchJob& job) override {
        submitted.push_back(job);
        return {};
    }
    LaunchdResult bootstrap(const std::filesystem::path& definition) override {
        bootstrapped.push_back(definition);
        return {};
    }
    // The request is recorded before the answer is chosen, so a removal that ends in kNotFound
    // still shows its label and requester.
    LaunchdResult remove(const std::string& label, std::optional<pid_t> requester) override {
        removed.emplace_back(label, requester);
        return loaded ? LaunchdResult{} : LaunchdResult{kNotFound, "Could not find service"};
    }
    LaunchdResult bootout(const std::filesystem::path& definition, std::optional<pid_t>) override {
        bootstrapped.push_back(definition);
        return {};
    }
    LaunchdResult kickstart(const std::string& label, bool killRunning) override {
        kicked.emplace_back(label, killRunning);
        return {};
    }
    // Echoes the label it was asked for and fills in a fixed running process, which gives the
    // print command something to format.
    std::optional<LaunchJobState> state(const std::string& label) override {
        if (!loaded) return std::nullopt;
        LaunchJobState state;
        state.job.label = label;
        state.job.programArguments = {"/bin/true"};
        state.status = LaunchJobState::Status::running;
        state.pid = 42;
        return state;
    }
    std::vector<LaunchJobState> list() override { return {}; }

    // Starts out false, so a test first sees the kNotFound answers and then flips it to see the
    // successful ones.
    bool loaded = false;
    std::vector<LaunchJob> submitted;
    std::vector<std::filesystem::path> bootstrapped;
    std::vector<std::pair<std::string, std::optional<pid_t>>> removed;
    std::vector<std::pair<std::string, bool>> kicked;
};

// Takes a job through XML and back, then spoils one key at a time.
TEST(LaunchJobTest, PropertyListRoundTripAndRefusals) {
    LaunchJob job;
    job.label = "com.quillmar.update-installer.0a1b";
    job.programArguments = {"/usr/local/quillmar/quillmar-node", "--update-installer-runner", "X"};
    job.environment = {{"A", "b"}};
    job.standardOutPath = "/Library/Logs/Quillmar/x.log";
    auto xml = PropertyList::xml(job.toPropertyList());
    ASSERT_TRUE(xml);
    auto parsed = PropertyList::parse(*xml);
    ASSERT_TRUE(parsed);
    // Compares the job as a whole, so a field lost in writing or in reading shows up here.
    EXPECT_EQ(LaunchJob::fromPropertyList(*parsed), job);

    // Each label is put into an otherwise valid list, so the label alone can cause the refusal.
    // Labels also name files, such as the supervisor log read further down, where a slash or a
    // leading dot would change the path.
    for (const char* label : {"", ".hidden", "../escape", "a/b", "with space"}) {
        auto plist = job.toPropertyList();
        plist["Label"] = label;
        EXPECT_FALSE(LaunchJob::fromPropertyList(plist)) << label;
    }
    // The key is present but empty, which leaves no program to run.
    auto noProgram = job.toPropertyList();
    noProgram["ProgramArguments"] = nlohmann::json::array();
    EXPECT_FALSE(LaunchJob::fromPropertyList(noProgram));
}

// Covers the keys that decide when a job runs, as which user, and how long it may take to stop.
TEST(LaunchJobTest, WhenAndAsWhomItRunsComeFromTheDefinition) {
    LaunchJob job;
    job.label = "com.quillmar.update-recovery";
    job.programArguments = {"/Library/PrivilegedHelperTools/com.quillmar.update-recovery", "--update-recovery-actor"};
    job.userName = "quillmar";
    job.runAtLoad = true;
    job.keepAlive = true;
    job.startInterval = 60;
    job.exitTimeOut = 12;
    auto parsed = PropertyList::parse(*PropertyList::xml(job.toPropertyList()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(LaunchJob::fromPropertyList(*parsed), job);

    // "Program" alone is its own argv[0]; beside arguments it is the file run.
    auto programOnly = LaunchJob::fromPropertyList({{"Label", "com.example.p"}, {"Program", "/opt/p"}});
    ASSERT_TRUE(programOnly);
    EXPECT_EQ(programOnly->programArguments, std::vector<std::string>{"/opt/p"});
    EXPECT_EQ(programOnly->executable(), "/opt/p");
    // The list holds neither RunAtLoad, KeepAlive nor StartInterval, so nothing in it asks for a
    // start at load.
    EXPECT_FALSE(programOnly->startsWhenLoaded());

    // Wrong types sit beside values out of range: the number 60 is accepted above while the text
    // "60" is refused, and an exit time-out of 12 passes where 0 and 3601 do not. KeepAlive has to
    // be a plain yes or no; a set of conditions is refused, not ignored.
    const std::pair<const char*, nlohmann::json> refused[] = {
        {"StartInterval", 0},    {"StartInterval", -5},
        {"StartInterval", "60"}, {"KeepAlive", {{"SuccessfulExit", false}}},
        {"RunAtLoad", "yes"},    {"UserName", "root; rm"},
        {"UserName", ""},        {"Program", ""},
        {"ExitTimeOut", 0},      {"ExitTimeOut", "12"},
        {"ExitTimeOut", 3601},
    };
    for (const auto& [key, value] : refused) {
        // A fresh copy for each case keeps an earlier bad value from causing a later refusal.
        auto plist = job.toPropertyList();
        plist[key] = value;
        EXPECT_FALSE(LaunchJob::fromPropertyList(plist)) << key << " = " << value.dump();
    }
}

// The first eight words are the command and its options up to "--". The remaining five are the
// job's own program and arguments, so the last "/log" must reach the job and not be taken as an
// option.
TEST(LaunchctlToolTest, SubmitReadsTheRunnerJobsThirteenArguments) {
    FakeLaunchd launchd;
    std::ostringstream out, err;
    const std::vector<std::string> arguments{"submit",
                                             "-l",
                                             "com.quillmar.update-installer.abc",
                                             "-o",
                                             "/log",
                                             "-e",
                                             "/log",
                                             "--",
                                             "/usr/local/quillmar/quillmar-node",
                                             "--update-installer-runner",
                                             "ABC",
                                             "/pkg",
                                             "/log"};
    // The final 7 is the caller's pid, which the tool passes on when a job is to be removed.
    ASSERT_EQ(LaunchctlTool::run(arguments, out, err, launchd, 7), 0) << err.str();
    // Asserted, not just expected, because the next line indexes the vector.
    ASSERT_EQ(launchd.submitted.size(), 1u);
    const LaunchJob& job = launchd.submitted[0];
    EXPECT_EQ(job.label, "com.quillmar.update-installer.abc");
    EXPECT_EQ(job.standardOutPath, "/log");
    EXPECT_EQ(job.standardErrorPath, "/log");
    EXPECT_EQ(job.programArguments, (std::vector<std::string>{"/usr/local/quillmar/quillmar-node",
                                                              "--update-installer-runner", "ABC", "/pkg", "/log"}));
}

// Runs the same commands against an unloaded and then a loaded job. The exit code of the tool is
// the code of the Launchd answer, with 0 for success.
TEST(LaunchctlToolTest, ServiceCommandsAndTheirErrors) {
    FakeLaunchd launchd;
    std::ostringstream out, err;
    EXPECT_EQ(LaunchctlTool::run({"print", "system/com.quillmar.node"}, out, err, launchd, 7), Launchd::kNotFound);
    EXPECT_EQ(LaunchctlTool::run({"bootout", "system/com.quillmar.node"}, out, err, launchd, 7), Launchd::kNotFound);
    // One entry, because print asks for state and only bootout leads to a removal.
    ASSERT_EQ(launchd.removed.size(), 1u);
    EXPECT_EQ(launchd.removed[0].second, 7);  // the caller, so a job may remove itself unharmed
    launchd.loaded = true;
    // The stream gathers the output of the calls so far, so the check searches for the line
    // instead of comparing the whole text.
    EXPECT_EQ(LaunchctlTool::run({"print", "system/com.quillmar.node"}, out, err, launchd, 7), 0);
    EXPECT_NE(out.str().find("state = running"), std::string::npos);
    EXPECT_EQ(LaunchctlTool::run({"kickstart", "-k", "system/com.quillmar.node"}, out, err, launchd, 7), 0);
    // The "system/" prefix is gone by the time the label reaches Launchd, and "-k" has become
    // true.
    EXPECT_EQ(launchd.kicked, (std::vector<std::pair<std::string, bool>>{{"com.quillmar.node", true}}));
    // The fake is loaded by now and would answer these requests with success, so a non-zero result
    // means the tool refused the words itself: no command, another domain, a label that climbs
    // out, a submit without a program, an unknown flag.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                     {"print", "gui/501/x"},
                                                                                     {"print", "system/../x"},
                                                                                     {"submit", "-l", "x"},
                                                                                     {"kickstart", "-x", "system/a"}})
        EXPECT_NE(LaunchctlTool::run(bad, out, err, launchd, 7), 0);
}

// Gives each test its own root folder and a DetachedLaunchd on it. Paths in a job, such as
// "/bin/job.sh", are looked up below that root, while the scripts themselves run unconfined and
// need the full path of their marker files.
class DetachedLaunchdTest : public ::testing::Test {
protected:
    DetachedLaunchdTest() : launchd(HostRoot(temp.path()), QUILLMAR_TEST_LAUNCHCTL) {
        std::filesystem::create_directories(temp / "bin");
        std::filesystem::create_directories(temp / "Library/Logs");
        // Written once: rewriting it for a second description would truncate it under a job
        // whose shell has not read it yet, and that job would run an empty script.
        const auto script = temp / "bin" / "job.sh";
        // The first line echoes an argument and QUILLMAR_ROOT, which lets a test check both from
        // the log. The unnamed stream closes at the end of the statement, so the script is
        // complete on disk before it is made executable.
        std::ofstream(script) << "#!/bin/sh\necho started \"$1\" \"$QUILLMAR_ROOT\"\n"
                              << "while [ ! -e '" << (temp / "go").string() << "' ]; do sleep 0.01; done\n"
                              << "echo done >&2\nexit 3\n";
        ::chmod(script.c_str(), 0755);
    }

    // A job that reports its pid, waits for "go", then writes "done" and exits 3.
    LaunchJob waitingJob(const std::string& label) const {
        LaunchJob job;
        job.label = label;
        job.programArguments = {"/bin/job.sh", "first"};
        job.standardOutPath = "/Library/Logs/job.log";
        // Names the same file as the line above in its full form. Both spellings must lead to one
        // log, or "started" and "done" would land in different places.
        job.standardErrorPath = (temp / "Library/Logs/job.log").string();  // already below the root
        return job;
    }

    // Must stay declared before launchd: members are built in this order, and launchd takes its
    // root from the path of temp.
    TempDir temp;
    DetachedLaunchd launchd;
};

// Follows one job from submit to removal. The log is given a line beforehand, so a job that
// truncated its output file instead of appending would be noticed.
TEST_F(DetachedLaunchdTest, JobRunsDetachedAppendsItsOutputAndRecordsItsEnd) {
    std::ofstream(temp / "Library/Logs/job.log") << "earlier output\n";
    ASSERT_TRUE(launchd.submit(waitingJob("com.example.job")).ok());

    auto state = launchd.state("com.example.job");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, LaunchJobState::Status::running);
    ASSERT_GT(state->pid, 0);
    EXPECT_NE(::getsid(state->pid), ::getsid(0));            // its own session…
    EXPECT_EQ(::getpgid(state->pid), ::getsid(state->pid));  // …and process group
    // A label stays taken while its job is loaded, so a second submit is turned down and the first
    // process is left alone.
    EXPECT_EQ(launchd.submit(waitingJob("com.example.job")).code, Launchd::kAlreadyLoaded);

    // The script polls for this file, so its appearance lets the job go on to write "done" and
    // exit with 3.
    std::ofstream(temp / "go") << "";
    // The supervisor records the end once it has reaped the job.
    ASSERT_TRUE(eventually([&] { return launchd.state("com.example.job")->exitStatus.has_value(); }));
    state = launchd.state("com.example.job");
    EXPECT_EQ(state->status, LaunchJobState::Status::exited);
    EXPECT_EQ(state->exitStatus, 3);
    // The job description sets no environment, yet the script prints the root: QUILLMAR_ROOT is
    // handed to the job by whoever starts it. "done" was written to standard error and follows in
    // the same file.
    EXPECT_EQ(temp.read("Library/Logs/job.log"), "earlier output\nstarted first " + temp.path().string() + "\ndone\n");
    // A job that has ended is still loaded and can be removed once; the second removal finds
    // nothing.
    EXPECT_TRUE(launchd.remove("com.example.job").ok());
    EXPECT_FALSE(launchd.state("com.example.job"));
    EXPECT_EQ(launchd.remove("com.example.job").code, Launchd::kNotFound);
}

// Submits through the launchctl program in a process of its own and then looks the job up through
// this test's launchd object. The two share no memory, so what is known about a job has to be
// found through the common root folder.
TEST_F(DetachedLaunchdTest, JobOutlivesTheLaunchctlThatSubmittedIt) {
    SystemProcessRunner runner{ToolPaths(HostRoot("/"))};
    ProcessRequest request;
    request.executable = QUILLMAR_TEST_LAUNCHCTL;
    request.arguments = {"submit",      "-l",   "com.example.survivor", "-o", "/Library/Logs/job.log", "--",
                         "/bin/job.sh", "again"};
    // Tells the separate launchctl which root to work in; without it the two sides would not look
    // in the same place.
    request.environment = std::map<std::string, std::string>{{"QUILLMAR_ROOT", temp.path().string()}};
    ProcessResult submitted = runner.run(request);
    ASSERT_TRUE(submitted.succeeded()) << submitted.standardError;

    // The starter has exited (the runner reaped it) and the job still runs, not as its child.
    auto state = launchd.state("com.example.survivor");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, LaunchJobState::Status::running);
    // Signal 0 delivers nothing and only reports whether the process exists.
    EXPECT_EQ(::kill(state->pid, 0), 0);
    EXPECT_NE(::getsid(state->pid), ::getsid(0));

    // Removing it stops it.
    ASSERT_TRUE(launchd.remove("com.example.survivor").ok());
    // Polled because a killed process keeps its pid until it has been reaped, and until then
    // signal 0 still succeeds.
    EXPECT_TRUE(eventually([&] { return ::kill(state->pid, 0) != 0; }));
    EXPECT_FALSE(launchd.state("com.example.survivor"));
}

// The failure to start comes back as the result of submit itself, with the system's error text,
// and the label is not left loaded.
TEST_F(DetachedLaunchdTest, ProgramThatCannotStartIsNotLoaded) {
    LaunchJob job;
    job.label = "com.example.missing";
    job.programArguments = {"/bin/not-there"};
    LaunchdResult result = launchd.submit(job);
    EXPECT_EQ(result.code, Launchd::kFailed);
    EXPECT_NE(result.message.find("No such file"), std::string::npos) << result.message;
    EXPECT_FALSE(launchd.state("com.example.missing"));
}

// The job arrives through a written file this time, and "go" is never created, so a change of pid
// can only come from the kickstart.
TEST_F(DetachedLaunchdTest, BootstrapAndKickstartFromADefinitionFile) {
    auto job = waitingJob("com.example.daemon");
    job.runAtLoad = true;
    std::filesystem::create_directories(temp / "Library/LaunchDaemons");
    std::ofstream(temp / "Library/LaunchDaemons/com.example.daemon.plist") << *PropertyList::xml(job.toPropertyList());
    ASSERT_TRUE(launchd.bootstrap("/Library/LaunchDaemons/com.example.daemon.plist").ok());
    const pid_t first = launchd.state("com.example.daemon")->pid;
    // With true, the running process is ended and replaced. The new one is already visible when
    // the call returns, so the state below is read without polling.
    ASSERT_TRUE(launchd.kickstart("com.example.daemon", true).ok());
    auto restarted = launchd.state("com.example.daemon");
    EXPECT_EQ(restarted->status, LaunchJobState::Status::running);
    EXPECT_NE(restarted->pid, first);
    // Bootout names the definition file, not the label; the job it describes is the one unloaded.
    EXPECT_TRUE(launchd.bootout("/Library/LaunchDaemons/com.example.daemon.plist").ok());
    EXPECT_FALSE(launchd.state("com.example.daemon"));
}

}  // namespace
}  // namespace quillmar::platform

namespace quillmar::platform {
namespace {

// Jobs whose description says when they run: at load, again when they end, on an interval.
class SupervisedJobTest : public DetachedLaunchdTest {
protected:
    // Appends its pid to "runs" and stays until "stop" exists (or ends at once with `once`).
    LaunchJob countingJob(const std::string& label, bool once = false) {
        // The script is named after the label, so two jobs in one test do not overwrite each
        // other's. They do share the "runs" file, where their counts add up.
        const auto script = temp / "bin" / (label + ".sh");
        // The shell's own pid goes on a new line at each start, which makes the number of lines
        // the number of runs.
        std::ofstream(script) << "#!/bin/sh\necho $$ >> '" << (temp / "runs").string() << "'\n"
                              << (once ? "exit 0\n"
                                       : "while [ ! -e '" + (temp / "stop").string() + "' ]; do sleep 0.02; done\n");
        ::chmod(script.c_str(), 0755);
        LaunchJob job;
        job.label = label;
        job.programArguments = {"/bin/" + label + ".sh"};
        return job;
    }

    void define(const LaunchJob& job) {
        std::filesystem::create_directories(temp / "Library/LaunchDaemons");
        std::ofstream(temp / ("Library/LaunchDaemons/" + job.label + ".plist"))
            << *PropertyList::xml(job.toPropertyList());
    }

    // Writes the definition first, then loads it by its path as seen from the root, the way a
    // daemon installed on the host would be loaded.
    LaunchdResult bootstrap(const LaunchJob& job) {
        define(job);
        return launchd.bootstrap("/Library/LaunchDaemons/" + job.label + ".plist");
    }

    // Counts what the scripts wrote, not what launchd believes. A started shell is missing from
    // the count until it reaches its first line, so callers poll for the number they expect.
    std::size_t runs() {
        std::istringstream lines(temp.read("runs"));
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) ++count;
        return count;
    }

    static bool gone(pid_t pid) { return testing::processGone(pid); }
};

// An unload waits as long as the job's "ExitTimeOut" before it kills: a job that takes longer
// than the default five seconds to finish after SIGTERM, but less than its own time-out, ends
// by itself and says so.
TEST_F(SupervisedJobTest, AnUnloadWaitsForTheJobsExitTimeOut) {
    const auto script = temp / "bin" / "slow-stop.sh";
    // The handler sleeps six seconds, longer than the default of five and well below the 30 set
    // here. The main loop uses short sleeps because a shell runs a trap only after the command in
    // the foreground has ended.
    std::ofstream(script) << "#!/bin/sh\ntrap 'sleep 6; echo finished >> \"" << (temp / "ends").string()
                          << "\"; exit 0' TERM\necho $$ >> '" << (temp / "runs").string()
                          << "'\nwhile :; do sleep 0.05; done\n";
    ::chmod(script.c_str(), 0755);
    LaunchJob job;
    job.label = "com.example.slow-stop";
    job.programArguments = {"/bin/slow-stop.sh"};
    job.runAtLoad = true;
    job.exitTimeOut = 30;
    ASSERT_TRUE(bootstrap(job).ok());
    // The script installs its trap before it writes to "runs", so one counted run means SIGTERM
    // will be handled and not end the shell at once.
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));
    const auto running = launchd.state(job.label);
    ASSERT_TRUE(running && running->status == LaunchJobState::Status::running);
    ASSERT_TRUE(launchd.remove(job.label).ok());
    // Checked without polling: remove has to return only after the process is gone.
    EXPECT_TRUE(gone(running->pid));
    EXPECT_EQ(temp.read("ends"), "finished\n") << "killed before its own time-out";
}

TEST_F(SupervisedJobTest, AKeptAliveJobComesBackAfterItIsKilledUntilItIsUnloaded) {
    auto job = countingJob("com.example.kept");
    // No runAtLoad here; keeping a job alive is enough to have it started when it is loaded.
    job.keepAlive = true;
    ASSERT_TRUE(bootstrap(job).ok());
    auto first = launchd.state(job.label);
    ASSERT_TRUE(first && first->status == LaunchJobState::Status::running);
    ASSERT_GT(first->supervisorPid, 0);
    // Killed only once it has counted itself: a shell killed before its first line would leave
    // the count one short although the job was restarted as it should be.
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));

    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(first->pid, SIGKILL);
    // A running state alone would not do, since the old process may still be reported for a
    // moment; the pid must differ as well.
    ASSERT_TRUE(eventually([&] {
        auto now = launchd.state(job.label);
        return now && now->status == LaunchJobState::Status::running && now->pid != first->pid;
    }));
    // How long the restart took goes to the test's record, not into an assertion.
    RecordProperty("restart_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - killedAt)
                                                      .count()));
    auto second = launchd.state(job.label);
    // The first start and the one restart make two.
    EXPECT_EQ(second->starts, 2u);
    ASSERT_TRUE(eventually([&] { return runs() == 2; }));
    EXPECT_EQ(second->supervisorPid, first->supervisorPid) << "one supervisor keeps the job";

    // Unloaded, it stops for good: its supervisor ends with it and nothing starts it again.
    ASSERT_TRUE(launchd.remove(job.label).ok());
    EXPECT_TRUE(eventually([&] { return gone(second->pid) && gone(second->supervisorPid); }));
    EXPECT_FALSE(launchd.state(job.label));
    // Read after the supervisor has gone, when nothing is left that could start another run.
    EXPECT_EQ(runs(), 2u);
}

// What a job leaves running ends with it, however it detached itself (here a process in a
// session of its own whose parent is gone), the way a service manager ends what remains of a
// service; another job that this one loaded keeps running, with its own supervisor.
TEST_F(SupervisedJobTest, WhatACrashedJobLeftRunningEndsWithIt) {
    const auto script = temp / "bin" / "leaves.sh";
    // The leftover is started in the background of a subshell that ends at once, which takes its
    // parent away, and setsid gives it its own session. The single quotes leave $$ to the inner
    // shell, and exec keeps that pid for the sleep, so "left" names the process that stays. The
    // submit on the next line loads a second job from inside the first.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "(setsid sh -c 'echo $$ > \"" << (temp / "left").string() << "\"; exec sleep 1000' &)\n"
                          << "'" << QUILLMAR_TEST_LAUNCHCTL << "' submit -l com.example.loaded -- /bin/job.sh loaded\n"
                          << "echo $$ >> '" << (temp / "runs").string() << "'\n"
                          << "while :; do sleep 0.05; done\n";
    ::chmod(script.c_str(), 0755);
    LaunchJob job;
    job.label = "com.example.leaves";
    job.programArguments = {"/bin/leaves.sh"};
    job.runAtLoad = true;
    ASSERT_TRUE(bootstrap(job).ok());
    // The run is counted after the submit has returned, so the second job has been asked for by
    // then. The "left" file is written separately and may exist while still empty, which stoi
    // would reject.
    ASSERT_TRUE(eventually([&] { return runs() == 1 && !temp.read("left").empty(); }));
    const pid_t left = std::stoi(temp.read("left"));
    const auto loaded = launchd.state("com.example.loaded");
    ASSERT_TRUE(loaded && loaded->status == LaunchJobState::Status::running);
    EXPECT_NE(::getsid(left), ::getsid(launchd.state(job.label)->pid)) << "the leftover has a session of its own";

    ::kill(launchd.state(job.label)->pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(left); })) << "the job's leftover still runs";
    const auto stillLoaded = launchd.state("com.example.loaded");
    ASSERT_TRUE(stillLoaded);
    EXPECT_EQ(stillLoaded->status, LaunchJobState::Status::running);
    // The same pid shows the second job was left alone, not ended and started again.
    EXPECT_EQ(stillLoaded->pid, loaded->pid);
    EXPECT_FALSE(gone(loaded->supervisorPid)) << "another job's supervisor is that job's, not a leftover";

    // This job waits for a "go" that no one writes, so it has to be unloaded for its processes to
    // end.
    ASSERT_TRUE(launchd.remove("com.example.loaded").ok());
    EXPECT_TRUE(eventually([&] { return gone(loaded->pid) && gone(loaded->supervisorPid); }));
    launchd.remove(job.label);
}

TEST_F(SupervisedJobTest, WhenItRunsFollowsItsDescription) {
    // Neither at load nor kept alive nor on an interval: loaded only, a kickstart runs it.
    auto idle = countingJob("com.example.idle", true);
    ASSERT_TRUE(bootstrap(idle).ok());
    auto loaded = launchd.state(idle.label);
    ASSERT_TRUE(loaded);
    // Loading recorded the job without starting a process or a supervisor for it.
    EXPECT_EQ(loaded->starts, 0u);
    EXPECT_EQ(loaded->supervisorPid, 0);
    ASSERT_TRUE(launchd.kickstart(idle.label, false).ok());
    // An exit status not yet recorded is not equal to 0, so this waits for the end of the run.
    ASSERT_TRUE(eventually([&] { return launchd.state(idle.label)->exitStatus == 0; }));
    EXPECT_EQ(launchd.state(idle.label)->starts, 1u);
    // A job that ran once leaves no supervisor behind; a later kickstart runs it again.
    ASSERT_TRUE(eventually([&] { return launchd.state(idle.label)->supervisorPid == 0; }));
    ASSERT_TRUE(launchd.kickstart(idle.label, false).ok());
    EXPECT_TRUE(eventually([&] { return runs() == 2; }));
    ASSERT_TRUE(launchd.remove(idle.label).ok());

    // At load and then on its interval, each run a new process.
    auto periodic = countingJob("com.example.periodic", true);
    periodic.runAtLoad = true;
    periodic.startInterval = 1;
    ASSERT_TRUE(bootstrap(periodic).ok());
    EXPECT_GE(launchd.state(periodic.label)->starts, 1u) << "started when loaded";
    // The idle job left two lines in the shared file, so five lines mean three runs of this job:
    // one at load and two more on its interval.
    EXPECT_TRUE(eventually([&] { return runs() >= 5; })) << temp.read("runs");
    // Read before the removal, because afterwards there is no state to take the pid from.
    const auto supervisor = launchd.state(periodic.label)->supervisorPid;
    ASSERT_TRUE(launchd.remove(periodic.label).ok());
    EXPECT_TRUE(eventually([&] { return gone(supervisor); }));
}

// The script outlasts its one-second interval for as long as "stop" is missing.
TEST_F(SupervisedJobTest, AnIntervalJobThatIsStillRunningIsNotStartedTwice) {
    auto slow = countingJob("com.example.slow");
    slow.startInterval = 1;
    ASSERT_TRUE(bootstrap(slow).ok());
    ASSERT_TRUE(eventually([&] { return runs() == 1; }));
    // Its supervisor notes each interval that found the job still running; after two of them
    // it has still started nothing beside the run that goes on.
    auto skipped = [&] {
        std::istringstream log(temp.read("private/var/log/quillmar-launchd/" + slow.label + ".log"));
        std::size_t count = 0;
        // The comparison counts as 1 for a line that has the phrase and 0 otherwise, which adds up
        // the skipped intervals.
        for (std::string line; std::getline(log, line);) count += line.find("still runs") != std::string::npos;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return skipped() >= 2; }));
    const auto started = launchd.state(slow.label);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->starts, 1u);
    EXPECT_EQ(runs(), 1u);
    const pid_t supervisor = started->supervisorPid;
    // Lets the present run end. Later runs find the file already there and end at once, so the
    // count can pass two before it is read.
    std::ofstream(temp / "stop") << "";
    ASSERT_TRUE(eventually([&] { return runs() >= 2; })) << "the next interval starts it again once it ended";
    ASSERT_TRUE(launchd.remove(slow.label).ok());
    EXPECT_TRUE(eventually([&] { return gone(supervisor); }));
}

TEST_F(SupervisedJobTest, AJobRunsAsTheUserItNames) {
    auto user = testing::SwitchableUser::nobody();
    // Changing to another user takes root, so elsewhere the test is skipped and not failed.
    if (!user) GTEST_SKIP() << "only root can run a job as another user";
    // The other user has to pass through this folder to reach the script.
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    const auto script = temp / "bin" / "whoami.sh";
    // The numeric id shows which user the process really has, while USER shows that the
    // environment was set to match; a job could get one right without the other.
    std::ofstream(script) << "#!/bin/sh\nid -u\necho \"$USER\"\n";
    ::chmod(script.c_str(), 0755);
    LaunchJob job;
    job.label = "com.example.user";
    job.programArguments = {"/bin/whoami.sh"};
    job.userName = user->name;
    job.standardOutPath = "/Library/Logs/user.log";
    ASSERT_TRUE(launchd.submit(job).ok());
    ASSERT_TRUE(eventually([&] { return launchd.state(job.label)->exitStatus.has_value(); }));
    EXPECT_EQ(temp.read("Library/Logs/user.log"), std::to_string(user->uid) + "\n" + user->name + "\n");
    launchd.remove(job.label);

    // Reuses the job with a name that has no account. The refusal comes from submit itself, and
    // nothing stays loaded.
    job.label = "com.example.nobody-here";
    job.userName = "qmtest-no-such-user";
    const auto refused = launchd.submit(job);
    EXPECT_EQ(refused.code, Launchd::kFailed);
    EXPECT_NE(refused.message.find("no such user"), std::string::npos) << refused.message;
    EXPECT_FALSE(launchd.state(job.label));
}

TEST(RestartThrottleTest, ALongRunComesBackAtOnceAndRepeatedShortRunsWaitLongerUpToTenSeconds) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A run of ten seconds or more costs no wait, while one of nine seconds counts as short. Short
    // runs wait 1, 2, 4 and 8 seconds; the fifth would double to 16 and is held at 10. The row
    // with 60 short runs makes sure a large count still gives 10 seconds, where unchecked doubling
    // would overflow a 64-bit count of milliseconds.
    const struct {
        milliseconds lasted;
        int shortRunsInARow;
        milliseconds delay;
    } cases[] = {
        {seconds(3600), 0, milliseconds(0)}, {seconds(10), 0, milliseconds(0)}, {milliseconds(200), 1, seconds(1)},
        {seconds(9), 2, seconds(2)},         {seconds(1), 3, seconds(4)},       {seconds(1), 4, seconds(8)},
        {seconds(1), 5, seconds(10)},        {seconds(1), 60, seconds(10)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RestartThrottle::delayAfter(c.lasted, c.shortRunsInARow), c.delay)
            << c.lasted.count() << " ms, " << c.shortRunsInARow << " short runs";
}

}  // namespace
}  // namespace quillmar::platform
