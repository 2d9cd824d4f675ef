/*
 * Tests battery charge control at three depths: single maintainer steps on a fake control, tool
 * commands called within this process, and the tool as a separate process that leaves workers
 * running. The last two write to a simulated Mac, whose charging and adapter switches show what
 * took effect. Workers are known by the pid files in the tool's state folder; the process tests
 * read these to find a worker, look at its command line and wait for its end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/ProcessRunner.h"
#include "platform/tools/BatteryMaintainer.h"
#include "platform/tools/BatteryTool.h"
#include "tests/platform/hwsim/HwsimTestServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessGone.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

// Records the last value given to each switch. Both start empty, so a test can tell a switch that
// was never touched from one that was set to false.
class FakeBatteryControl final : public BatteryControl {
public:
    std::optional<int> level;
    std::optional<bool> charging;
    std::optional<bool> discharge;
    std::optional<int> chargeLevel() override { return level; }
    bool setChargingEnabled(bool enabled) override {
        charging = enabled;
        return true;
    }
    bool setAdapterDischarge(bool enabled) override {
        discharge = enabled;
        return true;
    }
};

TEST(BatteryMaintainer, ChargesBelowTheLimitStopsAtItAndDrainsWhenAsked) {
    struct Case {
        BatteryMaintainer::Mode mode;
        std::optional<int> level;
        int limit;
        std::optional<bool> charging;
        std::optional<bool> discharge;
        bool ok;
    };
    using Mode = BatteryMaintainer::Mode;
    // With a limit of 80, charging goes on at 79 and is off from 80 upwards. In discharge mode the
    // level makes no difference to a step: 90 and 50 give the same switches. With an unknown
    // level, maintain still turns the adapter discharge off but reports failure.
    const Case cases[] = {
        {Mode::maintain, 79, 80, true, false, true},
        {Mode::maintain, 80, 80, false, false, true},
        {Mode::maintain, 85, 80, false, false, true},
        {Mode::maintain, std::nullopt, 80, std::nullopt, false, false},  // unknown level: leave charging alone
        {Mode::discharge, 90, 80, false, true, true},
        {Mode::discharge, 50, 80, false, true, true},
    };
    for (const auto& c : cases) {
        FakeBatteryControl control;
        control.level = c.level;
        BatteryMaintainer maintainer(control, c.mode, c.limit);
        EXPECT_EQ(maintainer.step(), c.ok);
        EXPECT_EQ(control.charging, c.charging) << c.level.value_or(-1);
        EXPECT_EQ(control.discharge, c.discharge);
    }
}

// Calls the tool's entry point directly, with the simulator's folder as host root. The worker
// program it is given does not exist, so commands that need no worker run normally and starting
// one must fail.
struct BatteryFixture {
    HwsimTestServer server;
    ToolContext context;
    BatteryFixture() {
        context.hwsimSocket = server.socket();
        context.timeout = std::chrono::seconds(10);
        context.root = HostRoot(server.folder().path());
    }
    int run(const std::vector<std::string>& arguments) {
        std::ostringstream out;
        std::ostringstream err;
        const int status =
            BatteryTool::run(arguments, out, err, context, {"/usr/local/quillmar/battery", "/nonexistent"});
        // Kept from the latest run only, for tests that check the message as well as the status.
        lastError = err.str();
        return status;
    }
    std::string lastError;
};

TEST(BatteryTool, GivesChargingAndTheAdapterBack) {
    BatteryFixture fixture;
    // Writes both keys straight to the simulated machine, not through the tool, so that each round
    // starts with charging inhibited and the adapter discharge on. The second call reuses the
    // input and changes only the key, the size and the first byte.
    auto inhibitAndDischarge = [&] {
        fixture.server.withMachine([](SimulatedMachine& machine) {
            SMCKeyData_t input;
            SMCKeyData_t output;
            input.data8 = kSMCCommandWriteBytes;
            input.key = *fourCharCode("CHTE");
            input.keyInfo.dataSize = 4;
            input.bytes[0] = 1;
            machine.smcCall(kSMCUserClientSelector, input, output, true);
            input.key = *fourCharCode("CHIE");
            input.keyInfo.dataSize = 1;
            input.bytes[0] = 8;
            machine.smcCall(kSMCUserClientSelector, input, output, true);
        });
    };
    auto state = [&] {
        return fixture.server.withMachine([](SimulatedMachine& machine) {
            return std::pair{machine.chargingInhibited(), machine.adapterDischargeEnabled()};
        });
    };
    inhibitAndDischarge();
    // The two commands are checked one after the other because each gives back its own switch
    // only: after "adapter on", charging is still inhibited.
    EXPECT_EQ(fixture.run({"adapter", "on"}), 0);
    EXPECT_EQ(state(), std::pair(true, false));
    EXPECT_EQ(fixture.run({"charging", "on"}), 0);
    EXPECT_EQ(state(), std::pair(false, false));
    // Both switches are set again, since "maintain stop" has to undo the two of them by itself.
    inhibitAndDischarge();
    EXPECT_EQ(fixture.run({"maintain", "stop"}), 0);
    EXPECT_EQ(state(), std::pair(false, false));

    // Wrong use gives status 2, as opposed to 1 for a proper command that could not be carried
    // out. The first entry spells out its type because the type of the list is deduced from it;
    // bare braces alone would not give one.
    for (std::vector<std::string> bad : {std::vector<std::string>{"maintain", "0"},
                                         {"maintain", "101"},
                                         {"maintain", "80", "--gently"},
                                         {"charging", "off"},
                                         {},
                                         {"status"}}) {
        EXPECT_EQ(fixture.run(bad), 2) << ::testing::PrintToString(bad);
    }
    fixture.server.stop();
    // The command is the one that worked above; with the simulator gone it fails with 1, not 2.
    EXPECT_EQ(fixture.run({"charging", "on"}), 1);
}

TEST(BatteryTool, AWorkerThatCannotStartIsAFailureNotARecordedPid) {
    BatteryFixture fixture;  // its worker program does not exist
    EXPECT_EQ(fixture.run({"maintain", "80"}), 1);
    EXPECT_NE(fixture.lastError.find("cannot start the maintain loop: cannot run /nonexistent"), std::string::npos)
        << fixture.lastError;
    // A pid file left here would make later commands believe that a loop is running.
    EXPECT_FALSE(std::filesystem::exists(BatteryTool::stateFolder(fixture.context) / "quillmar.maintain.pid"));
}

// The tool as the daemon runs it: its own process, installed at its Mac path below the root.
class BatteryProcessTest : public ::testing::Test {
protected:
    BatteryProcessTest() {
        tool_ = server_.folder().path() / "usr/local/quillmar/battery";
        std::filesystem::create_directories(tool_.parent_path());
        // The link puts the built program at its installed path, and that path is what the tests
        // look for in the workers' command lines.
        std::filesystem::create_symlink(QUILLMAR_BATTERY_EXECUTABLE, tool_);
        folder_ = server_.folder().path() / "Users/user/.battery";
    }
    // Workers are detached and outlive the command that started them, so a test that stops early
    // would leave them running. The own pid is passed over because one test writes it into a pid
    // file.
    ~BatteryProcessTest() override {
        for (const char* file : {"quillmar.maintain.pid", "quillmar.discharge.pid"}) {
            if (auto pid = pidIn(file); pid && *pid != ::getpid()) ::kill(*pid, SIGKILL);
        }
    }

    ProcessResult battery(std::vector<std::string> arguments) {
        ProcessRequest request;
        request.executable = tool_.string();
        // The child gets these two variables and nothing from the test's own environment; they
        // point it at this fixture's root and simulator.
        request.arguments = std::move(arguments);
        request.environment = std::map<std::string, std::string>{{"QUILLMAR_ROOT", server_.folder().path().string()},
                                                                 {"QUILLMAR_HWSIM_SOCKET", server_.socket().string()}};
        request.timeout = std::chrono::seconds(10);
        return SystemProcessRunner().run(request);
    }

    // Gives nothing when the file is missing or does not begin with a number.
    std::optional<pid_t> pidIn(const char* file) {
        std::ifstream in(folder_ / file);
        pid_t pid = 0;
        if (in >> pid) return pid;
        return std::nullopt;
    }

    static std::string commandLine(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kernel separates arguments with zero bytes; as blanks they let a test search for the
        // whole command as one text.
        for (auto& c : text) c = c == '\0' ? ' ' : c;
        return text;
    }

    // Waits and asks again, since a process that was told to end may take a moment to disappear.
    static bool gone(pid_t pid) {
        return testing::eventually([&] { return testing::processGone(pid); });
    }

    // First whether charging is inhibited, then whether the adapter discharge is on.
    std::pair<bool, bool> switches() {
        return server_.withMachine([](SimulatedMachine& machine) {
            return std::pair{machine.chargingInhibited(), machine.adapterDischargeEnabled()};
        });
    }

    HwsimTestServer server_;
    std::filesystem::path tool_;
    std::filesystem::path folder_;
};

TEST_F(BatteryProcessTest, MaintainStartsADetachedWorkerThatStopStops) {
    // 85 lies above the limit of 80, so the tool has to hold charging at once.
    server_.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(85); });
    auto started = battery({"maintain", "80"});
    ASSERT_TRUE(started.succeeded()) << started.standardError;
    EXPECT_EQ(switches(), std::pair(true, false)) << "above the limit: charging is held when the command returns";
    auto worker = pidIn("quillmar.maintain.pid");
    ASSERT_TRUE(worker);
    EXPECT_NE(commandLine(*worker).find("/usr/local/quillmar/battery maintain_synchronous 80"), std::string::npos)
        << commandLine(*worker);

    // Replaces the running loop without a stop in between: the maintain worker must end and its
    // file go, while the new worker is recorded in the discharge file.
    auto drain = battery({"maintain", "80", "--force-discharge"});
    ASSERT_TRUE(drain.succeeded()) << drain.standardError;
    EXPECT_TRUE(gone(*worker)) << "the earlier loop does not survive";
    EXPECT_FALSE(std::filesystem::exists(folder_ / "quillmar.maintain.pid"));
    auto drainer = pidIn("quillmar.discharge.pid");
    ASSERT_TRUE(drainer);
    EXPECT_NE(commandLine(*drainer).find("/usr/local/quillmar/battery discharge 80"), std::string::npos);
    EXPECT_EQ(switches(), std::pair(true, true));

    // One stop command also ends the discharge worker and gives both switches back.
    auto stopped = battery({"maintain", "stop"});
    ASSERT_TRUE(stopped.succeeded()) << stopped.standardError;
    EXPECT_TRUE(gone(*drainer));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "quillmar.discharge.pid"));
    EXPECT_EQ(switches(), std::pair(false, false));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "battery.log"));
}

TEST_F(BatteryProcessTest, NeverSignalsAProcessThatIsNotItsWorker) {
    std::filesystem::create_directories(folder_);
    // The pid belongs to a live process that is no worker, namely this test program. If the tool
    // trusted the file alone, its signal would hit the test itself.
    std::ofstream(folder_ / "quillmar.maintain.pid") << ::getpid() << "\n";
    auto stopped = battery({"maintain", "stop"});
    EXPECT_TRUE(stopped.succeeded()) << stopped.standardError;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "quillmar.maintain.pid")) << "the stale file is cleared";
}

TEST_F(BatteryProcessTest, FailsWithoutTheSimulatedMac) {
    server_.stop();
    auto result = battery({"maintain", "80"});
    EXPECT_EQ(result.exitStatus, 1);
    // The command failed before any loop was recorded, so a later stop finds nothing to end.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "quillmar.maintain.pid"));
}

}  // namespace
}  // namespace quillmar::platform
