// The limiter on the simulated Mac with the `battery` stand-in installed below a private
// host root, run through a `sudo` stand-in that only drops the user switch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/HelperProcesses.h"
#include "daemon/hardware/NativeSMC.h"
#include "daemon/store/CloudAlertQueueStore.h"
#include "platform/simlink/HwsimSMCService.h"
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/SwitchableUser.h"

namespace quillmar::hardware {
namespace {

using platform::SimulatedMachine;

// Fixture that runs a real ChargeLimiter against real child processes and a simulated machine
// reached over a socket. Stored defaults, battery readings and the console user are in-memory
// objects owned by the fixture, so a test can replace limiter_ to play a daemon restart and find
// the earlier state still there.
class ChargeLimiterOnHwsim : public ::testing::Test {
protected:
    // root() and socket() read server_, which is declared before both ScopedEnv members and is
    // therefore built first. Both variables are set before the body creates anything else.
    ChargeLimiterOnHwsim()
        : rootEnv_("QUILLMAR_ROOT", root().string()), socketEnv_("QUILLMAR_HWSIM_SOCKET", server_.socket().string()) {
        installTool(std::filesystem::path(QUILLMAR_BATTERY_EXECUTABLE));
        writeExecutable(root() / "usr/bin/sudo",
                        "#!/bin/sh\n# -H -u USER: the tests already run as the user\nshift 3\nexec \"$@\"\n");
        platform::HwsimSMCService::Options smcOptions;
        smcOptions.socket = server_.socket();
        smcService_ = std::make_unique<platform::HwsimSMCService>(smcOptions);
        eventLog_ = std::make_unique<store::LogDatabase>(server_.folder().path() / "events.sqlite", nullptr,
                                                         platform::SystemClock::shared(), log_.log());
        NativeSMC::Options options;
        options.console = &log_.log();
        smc_ = std::make_unique<NativeSMC>(*smcService_, *eventLog_, options);
        alerts_ = std::make_unique<store::CloudAlertQueueStore>(server_.folder().path() / "alerts.json", *eventLog_,
                                                                platform::SystemClock::shared(), log_.log());
        // Whoever runs the tests (root in some sandboxes) plays a logged-in user here.
        console_->user = "tester";
        console_->ids[*console_->user] = ::getuid();
        // Comes last because environment() takes the raw eventLog_ pointer and makeLimiter()
        // dereferences smc_; both must already be set.
        limiter_ = makeLimiter();
    }
    ~ChargeLimiterOnHwsim() override {
        if (HasFailure()) {
            for (const auto& line : log_.lines()) std::cerr << line;
        }
        // The limiter goes first, so it is not there to react when its workers are killed. The
        // other members are destroyed after this body, server_ and its folder last.
        limiter_.reset();
        platform::SystemProcessRunner runner;
        platform::ProcessRequest kill;
        kill.executable = "/usr/bin/pkill";
        // -f matches the whole command line, and the private root in the pattern limits the kill
        // to tools started from this fixture's folder. pkill exits with 1 when nothing matches, so
        // the result is ignored.
        kill.arguments = {"-KILL", "-f", root().string() + "/usr/local/quillmar/battery"};
        runner.run(kill);
    }

    std::filesystem::path root() const { return server_.folder().path(); }

    std::unique_ptr<ChargeLimiter> makeLimiter() { return std::make_unique<ChargeLimiter>(environment(), *smc_); }

    ChargeLimiterEnvironment environment() {
        ChargeLimiterEnvironment env;
        env.defaults = defaults_;
        env.clock = &platform::SystemClock::shared();
        env.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
        env.processRunner =
            std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(platform::HostRoot(root())));
        env.consoleUser = console_;
        env.processes = std::make_shared<ProcProcessSignaling>();
        env.batteryStatus = status_;
        env.eventLog = eventLog_.get();
        env.enqueueLocalAlert = [this](const std::string& kind, const std::string& severity, const std::string& title,
                                       const std::string& message, const std::string& id) {
            return alerts_->enqueue(kind, severity, title, message, id).has_value();
        };
        env.hostRoot = platform::HostRoot(root());
        env.trustedToolOwner = ::getuid();
        env.console = &log_.log();
        // The tool runs for real through the sudo stand-in, which a busy or instrumented machine
        // slows far beyond the product's two seconds; the time-out itself is tested on its own.
        env.helperTimeoutSeconds = helperTimeoutSeconds_;
        return env;
    }

    // Asks a new HelperProcesses instead of limiter_, so the answer does not depend on what the
    // limiter believes. env and noHooks are named locals so that they outlive the helper.
    bool workersRunning() {
        const auto env = environment();
        const ChargeLimiterTestHooks noHooks;
        return HelperProcesses(env, noHooks).hasActiveBatteryWorkers();
    }
    ChargeLimiter::LimiterState state() { return limiter_->inspectForTesting().state; }

    // The path must lie below root(): the loop sets 0755 on each folder from the file's own up to
    // and including root(). For usr/bin/sudo that is usr/bin, usr and root(). A path elsewhere
    // would climb to `/`, which is its own parent, and the loop would not end.
    void writeExecutable(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Unlinking first gives the new text its own inode, so a worker still running from the old
        // file keeps the old contents.
        std::filesystem::remove(path);
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
        for (auto dir = path.parent_path(); dir != root().parent_path(); dir = dir.parent_path())
            ::chmod(dir.c_str(), 0755);
    }

    void installTool(const std::filesystem::path& executable) {
        const auto tool = root() / "usr/local/quillmar/battery";
        std::filesystem::create_directories(tool.parent_path());
        std::filesystem::remove(tool);
        std::filesystem::copy_file(executable, tool);
        writeExecutable(tool, std::string());  // only for the modes
        // The empty placeholder has to go, because copy_file without options throws when the
        // target exists.
        std::filesystem::remove(tool);
        std::filesystem::copy_file(executable, tool);
        ::chmod(tool.c_str(), 0755);
    }

    void setLevel(int percent) {
        status_->percent = percent;
        server_.withMachine([&](SimulatedMachine& machine) { machine.setBatteryPercent(percent); });
    }
    // The first value is negative: true means charging is off. So (true, false) is holding at the
    // limit, (true, true) is draining as well, and (false, false) leaves charging to the system.
    std::pair<bool, bool> switches() {
        return server_.withMachine([](SimulatedMachine& machine) {
            return std::pair{machine.chargingInhibited(), machine.adapterDischargeEnabled()};
        });
    }

    testing::HwsimTestServer server_;
    testing::ScopedEnv rootEnv_;
    testing::ScopedEnv socketEnv_;
    platform::CapturedLog log_;
    std::unique_ptr<platform::HwsimSMCService> smcService_;
    std::unique_ptr<NativeSMC> smc_;
    std::unique_ptr<store::LogDatabase> eventLog_;
    std::unique_ptr<store::CloudAlertQueueStore> alerts_;
    std::shared_ptr<platform::InMemoryDefaultsStore> defaults_ = std::make_shared<platform::InMemoryDefaultsStore>();
    std::shared_ptr<testing::FakeBatteryStatus> status_ = std::make_shared<testing::FakeBatteryStatus>();
    std::shared_ptr<testing::FakeConsoleUser> console_ = std::make_shared<testing::FakeConsoleUser>();
    std::unique_ptr<ChargeLimiter> limiter_;
    // Copied when environment() runs, so a changed value takes effect with the next makeLimiter()
    // and not in the existing limiter.
    double helperTimeoutSeconds_ = 60.0;
};

TEST_F(ChargeLimiterOnHwsim, HoldsAtTheLimitAndGivesChargingBack) {
    setLevel(85);
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80})) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(true, false)) << "above the limit charging is inhibited";
    EXPECT_EQ(limiter_->lastApplyState()["operation"], "battery_cli_maintain");
    EXPECT_TRUE(std::filesystem::exists(root() / "Users/user/.battery/quillmar.maintain.pid"));

    // The same request at an unchanged 85 is recognized as already in force; the operation name
    // tells this apart from a repeated maintain run.
    EXPECT_TRUE(limiter_->enableLimit({.limit = 80}));
    EXPECT_EQ(limiter_->lastApplyState()["operation"], "battery_cli_verified_duplicate");
    EXPECT_TRUE(limiter_->enableLimit({.limit = 80, .force = true}));
    EXPECT_EQ(limiter_->lastApplyState()["operation"], "battery_cli_maintain") << "force repeats the work";

    setLevel(76);
    // The limit is still 80 but the level fell from 85 to 76. The switches are read without a
    // wait, so charging must be back by the time the call returns.
    EXPECT_TRUE(limiter_->enableLimit({.limit = 80})) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(false, false)) << "below the limit charging resumes";

    ASSERT_TRUE(limiter_->disableLimit(false)) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(false, false));
    EXPECT_FALSE(workersRunning());
    EXPECT_FALSE(std::filesystem::exists(root() / "Users/user/.battery/quillmar.maintain.pid"));
    EXPECT_EQ(limiter_->lastApplyState()["operation"], "battery_cli_stop");
    EXPECT_FALSE(eventLog_->fetchEvidenceEvents(50, std::string("battery.cli_maintain")).empty());
    EXPECT_FALSE(eventLog_->fetchEvidenceEvents(50, std::string("battery.cli_vanilla")).empty());
}

TEST_F(ChargeLimiterOnHwsim, SafetyStatesOverrideTheLimitAndSurviveARestart) {
    setLevel(9);
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80})) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(false, false));
    EXPECT_EQ(state(), ChargeLimiter::LimiterState::deepDischargeRecovery);
    // No enableLimit call follows, so the new limiter must report the state from what it finds by
    // itself, such as the shared defaults_.
    limiter_ = makeLimiter();
    EXPECT_EQ(state(), ChargeLimiter::LimiterState::deepDischargeRecovery);

    setLevel(85);
    // One reading of 47 replaces the two of 30. At 85 with a limit of 80 the first test sees
    // charging inhibited, so (false, false) below is the lockout's doing and not the limit's.
    status_->temperatures = {47.0};
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80})) << limiter_->lastApplyState().dump();
    EXPECT_EQ(state(), ChargeLimiter::LimiterState::thermalLockout);
    EXPECT_EQ(switches(), std::pair(false, false)) << "the lockout gives charging back although above the limit";
    limiter_ = makeLimiter();
    EXPECT_EQ(state(), ChargeLimiter::LimiterState::thermalLockout);
    EXPECT_TRUE(limiter_->inspectForTesting().stateUntil);
    EXPECT_FALSE(eventLog_->fetchEvidenceEvents(50, std::string("battery.thermal_lockout")).empty());
}

TEST_F(ChargeLimiterOnHwsim, FailingToolIsOneIncidentOneAlertAndADirectRestore) {
    setLevel(85);
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80}));
    // Swapped after the limit is active, so charging is inhibited and just the way back fails: the
    // script exits with 1 whatever its arguments are.
    writeExecutable(root() / "usr/local/quillmar/battery", "#!/bin/sh\necho broken >&2\nexit 1\n");

    EXPECT_TRUE(limiter_->disableLimit(false)) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(false, false)) << "the SMC restore returned charging to the system";
    auto alerts = alerts_->list(50);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, "battery_helper_failure");
    EXPECT_EQ(alerts[0].severity, "critical");
    auto stored = defaults_->dictionary("com.quillmar.chargeLimiter.helperFailureIncident.v1");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["code"], "ERR_BATTERY_HELPER_EXIT");
    // The id links the stored incident to its alert, and after the restart the heartbeat must
    // report the same one. The final count of 1 shows that the new limiter did not queue the alert
    // again.
    EXPECT_EQ((*stored)["id"], alerts[0].id);
    limiter_ = makeLimiter();
    auto heartbeat = limiter_->helperFailureHeartbeatState();
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ((*heartbeat)["battery_helper_failure_incident_id"], alerts[0].id);
    EXPECT_EQ(alerts_->list(50).size(), 1u);
}

TEST_F(ChargeLimiterOnHwsim, HelperThatIgnoresTerminationIsKilled) {
    // The loop uses the shell builtin `:` and starts no child, so the shell itself ignores TERM
    // and keeps running until it gets KILL.
    writeExecutable(root() / "usr/local/quillmar/battery", "#!/bin/sh\ntrap '' TERM\nwhile :; do :; done\n");
    helperTimeoutSeconds_ = 2.0;
    limiter_ = makeLimiter();
    EXPECT_FALSE(limiter_->enableLimit({.limit = 80}));
    EXPECT_EQ(limiter_->lastApplyState()["error_code"], "ERR_BATTERY_HELPER_TIMEOUT");
    platform::ProcessRequest find;
    find.executable = "/usr/bin/pgrep";
    find.arguments = {"-f", root().string() + "/usr/local/quillmar/battery maintain"};
    // pgrep exits with 1 when nothing matches, so a run that did not succeed is the wanted result.
    EXPECT_FALSE(platform::SystemProcessRunner().run(find).succeeded()) << "nothing of the helper is left";
}

// As on a real install: the console user is someone else than the daemon ("nobody"),
// the daemon switches to that user for real through the `sudo` stand-in, and the simulated Mac
// lets only root write its SMC, so the tool's writes take the privileged path its install sets
// up (the rule `battery visudo` writes, the stand-in installed set-user-ID root).
class ChargeLimiterAsConsoleUser : public ChargeLimiterOnHwsim {
protected:
    // Runs after the base constructor has built limiter_. Changing console_ still reaches that
    // limiter, because environment() handed it a shared pointer to the same object.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a real user switch needs root";
        user_ = testing::SwitchableUser::nobody();
        if (!user_) GTEST_SKIP() << "this machine has no account \"nobody\"";
        std::filesystem::permissions(root(), std::filesystem::perms(0755));
        // The shell script from the base constructor is replaced because Linux ignores the
        // set-user-ID bit on scripts. The copies belong to root since root creates them, and the
        // bit is set after the loop, whose 0755 would clear it.
        for (const auto& [from, to] : {std::pair{QUILLMAR_SMC_EXECUTABLE, "usr/local/quillmar/smc"},
                                       std::pair{QUILLMAR_SUDO_EXECUTABLE, "usr/bin/sudo"}}) {
            std::filesystem::remove(root() / to);
            std::filesystem::copy_file(from, root() / to);
            ::chmod((root() / to).c_str(), 0755);
        }
        ::chmod((root() / "usr/bin/sudo").c_str(), 04755);
        std::filesystem::create_directories(root() / "var/run");
        std::filesystem::create_symlink(server_.socket(), root() / "var/run/quillmar-hwsim.sock");
        const auto home = root() / "Users/user";
        std::filesystem::create_directories(home);
        // Root created the folder, so without this the tool running as the user could not create
        // .battery in it.
        ASSERT_EQ(::chown(home.c_str(), user_->uid, user_->gid), 0);
        console_->user = user_->name;
        console_->ids[user_->name] = user_->uid;
        platform::ProcessRequest visudo;
        visudo.executable = (root() / "usr/local/quillmar/battery").string();
        visudo.arguments = {"visudo", user_->name};
        visudo.environment = std::map<std::string, std::string>{{"QUILLMAR_ROOT", root().string()}};
        // The executable is already a full path below the private root, so this runner uses `/`
        // and not root() as its host root.
        const auto written = platform::SystemProcessRunner(platform::ToolPaths(platform::HostRoot("/"))).run(visudo);
        ASSERT_TRUE(written.succeeded()) << written.standardError;
    }

    std::optional<testing::SwitchableUser> user_;
};

TEST_F(ChargeLimiterAsConsoleUser, TheLimitIsHeldAndGivenBackByTheToolRunningAsTheUser) {
    setLevel(85);
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80})) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(true, false));
    std::ifstream pidFile(root() / "Users/user/.battery/quillmar.maintain.pid");
    pid_t worker = 0;
    ASSERT_TRUE(pidFile >> worker);
    struct stat info {};
    // On Linux the owner of a process's /proc folder is its effective uid; pid 4321 reads
    // /proc/4321. A failing stat means the worker has already gone.
    ASSERT_EQ(::stat(("/proc/" + std::to_string(worker)).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user_->uid) << "the loop runs as the console user";

    // The limit stays at 80 and just the mode changes, yet this must not count as a duplicate: the
    // second switch goes from false to true.
    ASSERT_TRUE(limiter_->enableLimit({.limit = 80, .mode = ChargeLimitRequest::Mode::safetyDrain}))
        << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(true, true));
    ASSERT_TRUE(limiter_->disableLimit(false)) << limiter_->lastApplyState().dump();
    EXPECT_EQ(switches(), std::pair(false, false));
    // disableLimit also returns true when the tool fails and the SMC is restored directly, as the
    // failing-tool test shows, so its return value alone would not prove this.
    EXPECT_EQ(limiter_->lastApplyState()["battery_cli_command_ok"], true) << "the tool itself gave charging back";
    EXPECT_FALSE(workersRunning());
}

}  // namespace
}  // namespace quillmar::hardware
