// launchctl's requests at the host root "/" of a systemd machine, as the systemctl runs they
// become. Nothing here reaches the machine's own systemd: the units go to temporary folders and
// every systemctl run is answered by a recording runner.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchdForHost.h"
#include "platform/launchd/SystemdLaunchd.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::RecordingProcessRunner;
using testing::TempDir;
using Calls = std::vector<std::vector<std::string>>;

// Puts a SystemdLaunchd on temporary unit folders with a runner that records requests and returns
// prepared answers. A test sets show and failOn to play the part of systemd, and reads calls() to
// see what was asked of it.
class SystemdLaunchdTest : public ::testing::Test {
protected:
    SystemdLaunchdTest()
        : runner(std::make_shared<RecordingProcessRunner>()),
          launchd(HostRoot(temp / "root"), runner, SystemdUnitFolders{temp / "etc", temp / "run"}) {
        std::filesystem::create_directories(temp / "etc");
        std::filesystem::create_directories(temp / "run");
        // The handler reads show and failOn when a request arrives, so a test can change them
        // between two calls and the next answer follows.
        runner->setHandler([this](const ProcessRequest& request) {
            if (request.arguments.size() >= 2 && request.arguments[0] == "show")
                return RecordingProcessRunner::exited(show);
            // The whole argument list must match, so one step can fail while the others still
            // succeed.
            for (const auto& failing : failOn)
                if (request.arguments == failing) return RecordingProcessRunner::exited("", 1, "Unit failed.\n");
            return RecordingProcessRunner::exited("");
        });
    }

    // The definition under the host root, as a LaunchDaemon.
    std::string define(const LaunchJob& job) {
        // The path is returned as the host names it, without the temporary root, because bootstrap
        // resolves it below the root itself.
        const std::string macPath = "/Library/LaunchDaemons/" + job.label + ".plist";
        const auto file = HostRoot(temp / "root").resolve(macPath);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << *PropertyList::xml(job.toPropertyList());
        return macPath;
    }

    // The systemctl runs since the last look, without the "show" queries.
    Calls calls() {
        Calls seen;
        const auto requests = runner->requests();
        // Starts where the previous look stopped, so each call reports just the requests made
        // since then. State queries are left out, as their number is no part of what the tests
        // fix.
        for (std::size_t i = looked; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].executable, "/usr/bin/systemctl");
            if (requests[i].arguments.front() != "show") seen.push_back(requests[i].arguments);
        }
        looked = requests.size();
        return seen;
    }

    static LaunchJob job(const std::string& label) {
        LaunchJob job;
        job.label = label;
        job.programArguments = {"/usr/local/quillmar/quillmar-node"};
        return job;
    }

    // Has to come first: launchd is built from the folders below it and from the runner, in the
    // order of declaration.
    TempDir temp;
    std::shared_ptr<RecordingProcessRunner> runner;
    SystemdLaunchd launchd;
    // Describes a unit that is not running and has no recorded end, until a test replaces it.
    std::string show = "ActiveState=inactive\nMainPID=0\nExecMainCode=0\nExecMainStatus=0\nNRestarts=0\n";
    Calls failOn;
    std::size_t looked = 0;
};

// Follows a job with both a load-time start and an interval, which needs two units: a service and
// a timer that starts it.
TEST_F(SystemdLaunchdTest, BootstrapWritesTheUnitsEnablesThemAndBootoutTakesThemAway) {
    auto actor = job("com.quillmar.update-recovery");
    actor.runAtLoad = true;
    actor.startInterval = 60;
    const auto definition = define(actor);
    ASSERT_TRUE(launchd.bootstrap(definition).ok());
    // The reload comes first because systemd does not know newly written unit files until it has
    // read its configuration again.
    EXPECT_EQ(calls(), (Calls{{"daemon-reload"},
                              {"enable", "--now", "com.quillmar.update-recovery.service"},
                              {"enable", "--now", "com.quillmar.update-recovery.timer"}}));
    // The files must hold exactly what the generator gives for this job, so the content of the
    // units is left to the generator.
    EXPECT_EQ(temp.read("etc/com.quillmar.update-recovery.service"), SystemdUnits::generate(actor)->service);
    EXPECT_EQ(temp.read("etc/com.quillmar.update-recovery.timer"), *SystemdUnits::generate(actor)->timer);
    EXPECT_EQ(launchd.bootstrap(definition).code, Launchd::kAlreadyLoaded);

    // An active unit with a main pid is reported as running under that pid.
    show = "ActiveState=active\nMainPID=812\nExecMainCode=0\nExecMainStatus=0\nNRestarts=2\n";
    auto state = launchd.state(actor.label);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->job, actor);
    EXPECT_EQ(state->status, LaunchJobState::Status::running);
    EXPECT_EQ(state->pid, 812);
    // ExecMainCode decides how ExecMainStatus is read: with 1 the process exited, so 74 is its
    // exit status; with 2 it was killed by a signal, so the 9 below is the signal number.
    show = "ActiveState=failed\nMainPID=0\nExecMainCode=1\nExecMainStatus=74\nNRestarts=2\n";
    state = launchd.state(actor.label);
    EXPECT_EQ(state->status, LaunchJobState::Status::exited);
    EXPECT_EQ(state->exitStatus, 74);
    show = "ActiveState=failed\nMainPID=0\nExecMainCode=2\nExecMainStatus=9\n";
    EXPECT_EQ(launchd.state(actor.label)->terminationSignal, 9);

    // Moves the mark past earlier requests, so the next look shows the bootout alone.
    calls();
    ASSERT_TRUE(launchd.bootout(definition).ok());
    // The timer goes first, so it cannot start the service again while that is being stopped. The
    // last step clears a failed state that systemd would otherwise remember for the unit.
    EXPECT_EQ(calls(), (Calls{{"disable", "--now", "com.quillmar.update-recovery.timer"},
                              {"disable", "--now", "com.quillmar.update-recovery.service"},
                              {"daemon-reload"},
                              {"reset-failed", "com.quillmar.update-recovery.service"}}));
    EXPECT_FALSE(std::filesystem::exists(temp / "etc/com.quillmar.update-recovery.service"));
    EXPECT_FALSE(std::filesystem::exists(temp / "etc/com.quillmar.update-recovery.timer"));
    EXPECT_FALSE(launchd.state(actor.label));
    EXPECT_EQ(launchd.remove(actor.label).code, Launchd::kNotFound);
}

// With no start at load, no keep-alive and no interval, there is nothing to enable, and loading
// comes down to a reload.
TEST_F(SystemdLaunchdTest, AJobThatWaitsForNothingIsOnlyLoadedAndKickstartStartsIt) {
    const auto definition = define(job("com.example.idle"));
    ASSERT_TRUE(launchd.bootstrap(definition).ok());
    EXPECT_EQ(calls(), (Calls{{"daemon-reload"}}));
    ASSERT_TRUE(launchd.kickstart("com.example.idle", false).ok());
    ASSERT_TRUE(launchd.kickstart("com.example.idle", true).ok());
    // The flag that allows killing a running process is what turns start into restart.
    EXPECT_EQ(calls(), (Calls{{"start", "com.example.idle.service"}, {"restart", "com.example.idle.service"}}));
    EXPECT_EQ(launchd.kickstart("com.example.other", true).code, Launchd::kNotFound);
}

TEST_F(SystemdLaunchdTest, SubmittedJobsLiveUntilRebootAndAJobMayRemoveItselfUnharmed) {
    auto runnerJob = job("com.quillmar.update-installer.abc");
    runnerJob.programArguments.push_back("--update-installer-runner");
    ASSERT_TRUE(launchd.submit(runnerJob).ok());
    // A submitted job goes to the runtime folder, a bootstrapped one to the permanent folder. On a
    // real machine the former is emptied at reboot, and the job disappears with it.
    EXPECT_TRUE(std::filesystem::exists(temp / "run/com.quillmar.update-installer.abc.service"));
    EXPECT_FALSE(std::filesystem::exists(temp / "etc/com.quillmar.update-installer.abc.service"));
    EXPECT_EQ(calls(), (Calls{{"daemon-reload"}, {"start", "com.quillmar.update-installer.abc.service"}}));

    // The runner itself asks: its unit is unloaded but not stopped under it.
    show = "MainPID=4321\n";
    ASSERT_TRUE(launchd.remove(runnerJob.label, 4321).ok());
    EXPECT_EQ(calls(), (Calls{{"disable", "--no-reload", "com.quillmar.update-installer.abc.service"},
                              {"daemon-reload"},
                              {"reset-failed", "com.quillmar.update-installer.abc.service"}}));
    EXPECT_FALSE(std::filesystem::exists(temp / "run/com.quillmar.update-installer.abc.service"));
}

// A failed start must undo the load: the unit file is deleted, the label is unknown again, and the
// text systemctl wrote reaches the caller.
TEST_F(SystemdLaunchdTest, AStartThatFailsLeavesNothingLoaded) {
    auto daemon = job("com.quillmar.node");
    daemon.keepAlive = true;
    failOn = {{"enable", "--now", "com.quillmar.node.service"}};
    const auto result = launchd.bootstrap(define(daemon));
    EXPECT_EQ(result.code, Launchd::kFailed);
    EXPECT_NE(result.message.find("Unit failed."), std::string::npos) << result.message;
    EXPECT_FALSE(std::filesystem::exists(temp / "etc/com.quillmar.node.service"));
    EXPECT_FALSE(launchd.state("com.quillmar.node"));
    // The final reload makes systemd drop the unit whose file was taken away.
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"daemon-reload"}));

    LaunchJob unwritable = job("com.example.bad");
    // An argument with a line break is refused, since a unit file is made of lines.
    unwritable.programArguments.push_back("line\nbreak");
    EXPECT_EQ(launchd.submit(unwritable).code, Launchd::kInvalid);
    // The look above already passed the requests of the failed bootstrap, so an empty list speaks
    // for this submit alone.
    EXPECT_TRUE(calls().empty()) << "refused before systemd is asked anything";
}

TEST(LaunchdForHostTest, SystemdOnlyAtTheMachinesOwnRootWhenItRuns) {
    // Whether systemd runs is passed in, not probed, so the three rows give the same result on any
    // machine. A private root gets DetachedLaunchd even where systemd runs, because the machine's
    // units belong to "/".
    const struct {
        const char* root;
        bool systemdRuns;
        bool systemd;
    } cases[] = {{"/", true, true}, {"/", false, false}, {"/tmp/private-root", true, false}};
    for (const auto& c : cases) {
        auto launchd = launchdForHost(HostRoot(c.root), "/bin/launchctl", c.systemdRuns);
        // Both types are tested, so a result that is neither, or a null one, fails as well.
        EXPECT_EQ(dynamic_cast<SystemdLaunchd*>(launchd.get()) != nullptr, c.systemd) << c.root << c.systemdRuns;
        EXPECT_EQ(dynamic_cast<DetachedLaunchd*>(launchd.get()) != nullptr, !c.systemd) << c.root << c.systemdRuns;
    }
}

}  // namespace
}  // namespace quillmar::platform
