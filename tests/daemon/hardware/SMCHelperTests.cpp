/*
 * Drives SMCHelper with canned process results, a fake sysctl and a manual clock, so no real tool
 * runs. A test registers an answer for an executable, calls the helper, then checks the returned
 * value, the recorded requests and the console lines. The tool's readings stay until a later
 * refresh succeeds, while a battery report is shared for one second. Tests that swap the battery
 * report therefore move the clock by a second first, or they would get the previous answer.
 */
#include "daemon/hardware/SMCHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using hardware::SMCHelper;
using platform::ProcessRequest;
using platform::ProcessResult;

constexpr const char* kBatteryReport =
    "Now drawing from 'AC Power'\n -InternalBattery-0 (id=4653155)\t85%; charging; 1:05 remaining present: true\n";

// Lines as the smc tool prints them: the key, its type in brackets, the value, the raw bytes.
constexpr const char* kToolOutput =
    "  TPMP  [flt ]  120 (bytes 00 00 f0 42)\n"
    "  TPDX  [flt ]  61 (bytes 00 00 74 42)\n"
    "  TB0T  [sp78]  31.5 (bytes 1f 80)\n"
    "  TB1T  [flt ]  150 (bytes 00 00 16 43)\n"
    "  TD00  [flt ]  12000 (bytes 00 80 3b 46)\n"
    "  F0Ac  [flt ]   (bytes 00 00 00 00)\n"
    "  F1Ac  [flt ]  2400.7 (bytes 33 0b 16 45)\n"
    "  PSTR  [flt ]  21.5 (bytes 00 00 ac 41)\n"
    "garbage\n";

class SMCHelperTest : public ::testing::Test {
protected:
    // Each test starts with working sensor output and a model name that does not by itself imply a
    // battery. Tests of the laptop fallback must set another model.
    SMCHelperTest() {
        sysctl.set("hw.model", "Mac14,9");
        answer(smcTool(), RecordingProcessRunner::exited(kToolOutput));
    }

    // The helper is created on first use and then kept. The check is not synchronized, so a test
    // with threads has to call this once before starting them.
    SMCHelper& helper() {
        if (!helper_) {
            SMCHelper::Options options;
            options.tools = platform::ToolPaths(platform::HostRoot(root.path()));
            options.clock = &clock;
            options.console = &console.log();
            helper_ = std::make_unique<SMCHelper>(runner, sysctl, options);
        }
        return *helper_;
    }

    // The smc tool as the helper runs it.
    std::string smcTool() const { return (root.path() / "usr/local/quillmar/smc").string(); }

    // Answers every run of `executable` with `result` (pmset by its first argument when given).
    void answer(const std::string& executable, ProcessResult result, const std::string& firstArgument = {}) {
        // The key is the executable, a bar and the first argument, which is empty for an answer
        // that fits any arguments. Registering the same key again replaces the earlier result.
        answers[executable + "|" + firstArgument] = std::move(result);
        runner.setHandler([this](const ProcessRequest& request) {
            const std::string first = request.arguments.empty() ? "" : request.arguments.front();
            // The specific answer wins over the general one: "pmset -g batt" looks for
            // "/usr/bin/pmset|-g" first, then "/usr/bin/pmset|".
            for (const auto& key : {request.executable + "|" + first, request.executable + "|"}) {
                if (auto found = answers.find(key); found != answers.end()) return found->second;
            }
            // An executable without a registered answer behaves as if it could not be started.
            return RecordingProcessRunner::notLaunched();
        });
    }

    std::size_t runsOf(const std::string& executable) const {
        std::size_t count = 0;
        for (const auto& request : runner.requests()) count += request.executable == executable;
        return count;
    }

    TempDir root;
    RecordingProcessRunner runner;
    FakeSysctl sysctl;
    platform::ManualClock clock;
    platform::CapturedLog console;
    std::map<std::string, ProcessResult> answers;

private:
    // Declared last so that it is destroyed first, while the runner, sysctl, clock and console it
    // was built with still exist.
    std::unique_ptr<SMCHelper> helper_;
};

// Requests must come in the order of refreshKeys(), as each is compared with the key at the same
// index. The key count is pinned, so adding or removing a key means changing this test too.
TEST_F(SMCHelperTest, RefreshRunsTheToolOncePerKeyWithinOneTimeOut) {
    helper().refreshAll();
    const auto keys = SMCHelper::refreshKeys();
    EXPECT_EQ(keys.size(), 20u);
    ASSERT_EQ(runner.count(), keys.size());
    for (std::size_t at = 0; at < keys.size(); ++at) {
        const auto request = runner.requests().at(at);
        EXPECT_EQ(request.executable, smcTool());
        EXPECT_TRUE(request.executableResolved);
        EXPECT_EQ(request.arguments, (std::vector<std::string>{"-k", keys[at], "-r"}));
        // The limits require time to be left for every run and no run to get more than 4 s; they
        // do not fix how the time is divided.
        EXPECT_LE(request.timeout, 4000ms);
        EXPECT_GT(request.timeout, 0ms);
    }
}

// Each run returns the whole block of lines whatever key was asked for, so a key seen in all 20
// runs must still give one reading. The three that remain are TPMP, TPDX and TB0T: TB1T at 150 and
// TD00 at 12000 are dropped, and the line that is not a reading is skipped.
TEST_F(SMCHelperTest, RefreshTurnsToolLinesIntoReadingsFansAndPower) {
    helper().refreshAll();
    const auto readings = helper().readAllTemperatures();
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].key, "TPMP");
    EXPECT_EQ(readings[0].label, "CPU P-Core Avg");
    EXPECT_EQ(readings[1].key, "TPDX");
    EXPECT_EQ(readings[2].key, "TB0T");
    EXPECT_EQ(readings[2].category, "Battery");
    EXPECT_DOUBLE_EQ(readings[2].value, 31.5);

    // F0Ac has no value before its raw bytes and reads as 0. F1Ac's 2400.7 loses its fraction, and
    // an index beyond the two fans yields 2400 as well, not 0 or an error.
    EXPECT_EQ(helper().readFanRPM(0), 0);
    EXPECT_EQ(helper().readFanRPM(1), 2400);
    EXPECT_EQ(helper().readFanRPM(5), 2400);
    EXPECT_EQ(helper().readPowerInfo(), (shared::PowerSMCInfo{21.5, std::nullopt, std::nullopt}));

    // 120 °C is a reading but not a trustworthy CPU temperature; the next CPU key is.
    const auto snapshot = helper().readCPUSensorSnapshot(clock.uptime());
    EXPECT_TRUE(snapshot.isVerified);
    EXPECT_EQ(snapshot.temperature, 61.0);
    EXPECT_EQ(snapshot.sourceKey, "TPDX");
    EXPECT_EQ(snapshot.sampledAt, clock.uptime());
}

// Covers a tool that does not start, times out, prints nothing, exits with an error or prints
// invalid UTF-8. The timed-out run carries a well-formed line with 50, which must not replace the
// stored 120: partial output is discarded.
TEST_F(SMCHelperTest, RefreshThatYieldsNothingKeepsThePreviousSample) {
    helper().refreshAll();
    const auto sampledAt = clock.uptime();
    const auto before = helper().readAllTemperatures();

    const std::pair<const char*, ProcessResult> failures[] = {
        {"could not start", RecordingProcessRunner::notLaunched()},
        {"timed out", RecordingProcessRunner::timedOut("  TPMP  [flt ]  50 (bytes)\n")},
        {"no readings", RecordingProcessRunner::exited("")},
        {"no readings", RecordingProcessRunner::exited("smc: no SMC available\n", 1)},
        {"not UTF-8", RecordingProcessRunner::exited("  TPMP  [flt ]  50 (\xff)\n")},
    };
    for (const auto& [why, result] : failures) {
        clock.advance(5s);
        answer(smcTool(), result);
        helper().refreshAll();
        // The second refresh repeats the same failure, which the count of "timed out" lines below
        // needs to show that a repeat adds no line.
        helper().refreshAll();
        EXPECT_EQ(helper().readAllTemperatures(), before) << why;
        EXPECT_EQ(helper().readFanRPM(1), 2400) << why;
        // The time of the sample must stay that of the last good refresh. Restamping it on failure
        // would make old data pass as fresh; after five cases of 5 s it is 25 s old, beyond the 10
        // s limit.
        EXPECT_EQ(helper().readCPUSensorSnapshot(clock.uptime()).sampledAt, sampledAt) << why;
        EXPECT_TRUE(console.contains(why)) << why;
    }
    // The old sample has gone stale instead of looking fresh.
    EXPECT_FALSE(helper().readCPUSensorSnapshot(clock.uptime()).isVerified);
    // A failure that repeats is reported once.
    std::size_t timeouts = 0;
    for (const auto& line : console.lines()) timeouts += line.find("timed out") != std::string::npos;
    EXPECT_EQ(timeouts, 1u);
}

// An age of exactly 10,000 ms still counts and 10,500 ms does not. An age of -1000 ms, a sample
// later than the time asked about, is refused too. A refused snapshot keeps its sample time but
// has neither temperature nor key, so callers cannot use an old value by mistake.
TEST_F(SMCHelperTest, CPUSnapshotIsFreshForTenSecondsInclusive) {
    const auto sampledAt = clock.uptime();
    helper().setCPUSensorForTesting(55.0, "TCHP", sampledAt);
    const std::pair<std::chrono::milliseconds, bool> cases[] = {
        {0ms, true}, {10'000ms, true}, {10'500ms, false}, {-1000ms, false}};
    for (const auto& [age, verified] : cases) {
        const auto snapshot = helper().readCPUSensorSnapshot(sampledAt + age);
        EXPECT_EQ(snapshot.isVerified, verified) << age.count();
        EXPECT_EQ(snapshot.sampledAt, sampledAt);
        EXPECT_EQ(snapshot.temperature.has_value(), verified);
        EXPECT_EQ(snapshot.sourceKey.has_value(), verified);
    }
    // Despite its name, this reset clears the CPU sample as well, leaving a default snapshot.
    helper().resetBatteryStateForTesting();
    EXPECT_EQ(helper().readCPUSensorSnapshot(sampledAt), hardware::CPUSensorSnapshot{});
}

// Age is measured on uptime, so setting the wall clock an hour back, an hour ahead or a day ahead
// changes nothing, while 11 s of real progress passes the 10 s limit.
TEST_F(SMCHelperTest, AStepOfTheWallClockNeitherAgesNorFreshensTheCPUSample) {
    helper().refreshAll();
    const auto start = clock.now();
    for (const auto step : {-3600s, 3600s, 86400s}) {
        clock.setNow(start + step);
        EXPECT_TRUE(helper().readCPUSensorSnapshot().isVerified) << step.count();
    }
    // Only time that passed ages it.
    clock.advance(11s);
    EXPECT_FALSE(helper().readCPUSensorSnapshot().isVerified);
}

// A level of 140 is clamped to 100. The hooks take the place of refreshed readings: the battery
// hook supplies TB0T and TB1T, and the CPU hook adds one labelled "CPU Test".
TEST_F(SMCHelperTest, TestHooksReplaceReadingsUntilReset) {
    helper().refreshAll();
    helper().setBatteryStateForTesting(140, 36.0);
    EXPECT_EQ(helper().getBatteryPercentage(), 100);
    helper().setCPUSensorForTesting(48.0, "TPMP", clock.uptime());
    auto readings = helper().readAllTemperatures();
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].key, "TB0T");
    EXPECT_EQ(readings[1].key, "TB1T");
    EXPECT_EQ(readings[2].label, "CPU Test");

    helper().setBatteryStateForTesting(40, 30.0);
    readings = helper().readAllTemperatures();
    // Calling the battery hook again starts the list over instead of adding to it, so the count
    // falls from three to two.
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].value, 30.0);
    EXPECT_EQ(helper().getBatteryPercentage(), 40);
    // With the hook set, the level is answered without running pmset at all.
    EXPECT_EQ(runsOf("/usr/bin/pmset"), 0u);

    helper().resetBatteryStateForTesting();
    EXPECT_EQ(helper().readAllTemperatures().size(), 3u);
}

// A valid report that lists no battery gives 100, while a failed report, or a battery line without
// a percentage, gives no value. Callers can thus tell a machine on mains power from one whose
// level is unknown.
TEST_F(SMCHelperTest, BatteryPercentageThatCannotBeReadIsUnknown) {
    struct Case {
        const char* name;
        ProcessResult result;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"battery line", RecordingProcessRunner::exited(kBatteryReport), 85},
        {"no battery", RecordingProcessRunner::exited("Now drawing from 'AC Power'\n"), 100},
        {"battery without figure",
         RecordingProcessRunner::exited("Now drawing from 'AC Power'\n -InternalBattery-0 (id=1)\tcharging\n"),
         std::nullopt},
        {"pmset failed", RecordingProcessRunner::exited("", 1), std::nullopt},
        {"pmset hung", RecordingProcessRunner::timedOut(), std::nullopt},
        {"pmset missing", RecordingProcessRunner::notLaunched(), std::nullopt},
    };
    for (const auto& c : cases) {
        // A full second ends the previous report's life, so each case reads its own answer.
        clock.advance(1s);
        answer("/usr/bin/pmset", c.result);
        EXPECT_EQ(helper().getBatteryPercentage(), c.expected) << c.name;
    }
    const auto request = runner.requests().back();
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"-g", "batt"}));
    EXPECT_EQ(request.timeout, 3000ms);
}

// A report that arrives decides alone; the model name counts when there is none. The last two
// checks share one clock time, so changing the model must take effect at once and not wait for the
// next tick.
TEST_F(SMCHelperTest, BatteryPresenceFallsBackToTheModelName) {
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(kBatteryReport));
    EXPECT_TRUE(helper().hasBattery());
    clock.advance(1s);
    answer("/usr/bin/pmset", RecordingProcessRunner::exited("Now drawing from 'AC Power'\n"));
    EXPECT_FALSE(helper().hasBattery());

    clock.advance(1s);
    answer("/usr/bin/pmset", RecordingProcessRunner::notLaunched());
    EXPECT_FALSE(helper().hasBattery());
    sysctl.set("hw.model", "MacBookPro18,3");
    EXPECT_TRUE(helper().hasBattery());
}

// Whether there is a battery is known from a report, or from a laptop's model name; a machine
// whose report could not be had is unknown, not a machine without battery.
TEST_F(SMCHelperTest, BatteryPresenceIsUnknownWithoutAReport) {
    struct Case {
        const char* name;
        ProcessResult report;
        const char* model;
        std::optional<bool> presence;
    };
    const Case cases[] = {
        {"battery in the report", RecordingProcessRunner::exited(kBatteryReport), "Mac14,3", true},
        {"none in the report", RecordingProcessRunner::exited("Now drawing from 'AC Power'\n"), "Mac14,3", false},
        {"pmset failed", RecordingProcessRunner::exited("", 1), "Mac14,3", std::nullopt},
        {"pmset hung", RecordingProcessRunner::timedOut(), "Mac14,3", std::nullopt},
        {"pmset missing", RecordingProcessRunner::notLaunched(), "Mac14,3", std::nullopt},
        {"report not text", RecordingProcessRunner::exited("\xff\xfe 85%"), "Mac14,3", std::nullopt},
        {"pmset failed on a laptop", RecordingProcessRunner::exited("", 1), "MacBookPro18,3", true},
    };
    // batteryPresence() keeps unknown apart from absent, and hasBattery() folds both into false.
    // The report that is not text contains "85%" but is invalid UTF-8, so it counts as no report;
    // a laptop's model name still gives true when pmset fails.
    for (const auto& c : cases) {
        clock.advance(1s);
        sysctl.set("hw.model", c.model);
        answer("/usr/bin/pmset", c.report);
        EXPECT_EQ(helper().batteryPresence(), c.presence) << c.name;
        EXPECT_EQ(helper().hasBattery(), c.presence.value_or(false)) << c.name;
    }
}

TEST_F(SMCHelperTest, OneBatteryReportATickAnswersEveryCaller) {
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(kBatteryReport));
    // Taken before the threads start, because helper() creates the object on its first call
    // without a lock.
    auto& sensors = helper();
    std::vector<std::thread> callers;
    std::atomic<int> agreeing{0};
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] { agreeing += sensors.hasBattery() && sensors.getBatteryPercentage() == 85 ? 1 : 0; });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(agreeing, 8);
    // Eight threads ask two questions each, and all 16 must be served by one run, even when they
    // arrive before the first report is in.
    EXPECT_EQ(runsOf("/usr/bin/pmset"), 1u);

    // Within the tick the level stays what the report said; the next tick reads it again.
    answer("/usr/bin/pmset",
           RecordingProcessRunner::exited("Now drawing from 'Battery Power'\n -InternalBattery-0 (id=1)\t84%;\n"));
    // At 999 ms the report is still reused; one more millisecond makes it 1000 ms old and causes a
    // second run, which then serves both the level and the presence.
    clock.advance(999ms);
    EXPECT_EQ(helper().getBatteryPercentage(), 85);
    EXPECT_EQ(runsOf("/usr/bin/pmset"), 1u);
    clock.advance(1ms);
    EXPECT_EQ(helper().getBatteryPercentage(), 84);
    EXPECT_TRUE(helper().hasBattery());
    EXPECT_EQ(runsOf("/usr/bin/pmset"), 2u);

    // The sleep flag is a readback of a write, never an old answer.
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(" SleepDisabled 1\n"), "-g");
    EXPECT_EQ(helper().readSystemSleepDisabled(), true);
    EXPECT_EQ(helper().readSystemSleepDisabled(), true);
    // Two battery runs plus one for each of the two flag reads. "pmset -g batt" has the same first
    // argument, so a battery query from here on would also receive the flag's output.
    EXPECT_EQ(runsOf("/usr/bin/pmset"), 4u);
}

// The name matches in any letter case, with tabs or spaces before the value. A line with no value,
// or with one other than 0 or 1, is passed over: "SleepDisabled 2" followed by "sleepDisabled 1"
// gives true. No clock steps are needed between cases, since the flag is not cached.
TEST_F(SMCHelperTest, SleepFlagIsReadFromTheSettingsList) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"System-wide power settings:\n SleepDisabled\t\t1\n", true},
        {" sleepdisabled 0\n", false},
        {" SleepDisabled\n", std::nullopt},
        {" SleepDisabled 2\n sleepDisabled 1\n", true},
        {" displaysleep 10\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        answer("/usr/bin/pmset", RecordingProcessRunner::exited(output));
        EXPECT_EQ(helper().readSystemSleepDisabled(), expected) << output;
    }
    // A nonzero exit status makes the flag unknown even when the output itself is well formed.
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(" SleepDisabled 1\n", 1));
    EXPECT_EQ(helper().readSystemSleepDisabled(), std::nullopt);
}

// Success needs both a clean exit and a flag that reads back as requested. The readback stays at 1
// here, so writing 1 succeeds and writing 0 fails although pmset itself reported no error.
TEST_F(SMCHelperTest, SleepFlagWriteIsConfirmedByReadback) {
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(""), "disablesleep");
    answer("/usr/bin/pmset", RecordingProcessRunner::exited(" SleepDisabled 1\n"), "-g");
    EXPECT_TRUE(helper().setSystemSleepDisabled(true));
    EXPECT_TRUE(console.contains("SMCHelper: pmset disablesleep 1 -> ok (readback=1)"));
    EXPECT_FALSE(helper().setSystemSleepDisabled(false));
    EXPECT_TRUE(console.contains("SMCHelper: pmset disablesleep 0 -> failed (readback=1)"));

    // After a failed write the log says the readback is unavailable, although "-g" would still
    // answer 1. The tool's error text is appended without its newline.
    answer("/usr/bin/pmset", RecordingProcessRunner::exited("", 1, "not permitted\n"), "disablesleep");
    EXPECT_FALSE(helper().setSystemSleepDisabled(true));
    EXPECT_TRUE(console.contains("SMCHelper: pmset disablesleep 1 -> failed (readback=unavailable) (not permitted)"));

    answer("/usr/bin/pmset", RecordingProcessRunner::notLaunched(), "disablesleep");
    EXPECT_FALSE(helper().setSystemSleepDisabled(false));
    EXPECT_TRUE(console.contains("SMCHelper: failed to start pmset disablesleep 0: No such file or directory"));
}

// The overrides stand in for both the write and the readback, so the zero run count proves that
// neither reaches a process.
TEST_F(SMCHelperTest, SleepOverridesReplacePmset) {
    std::vector<bool> written;
    helper().setSystemSleepWriterOverride([&](bool disabled) {
        written.push_back(disabled);
        return true;
    });
    helper().setSystemSleepReaderOverride([] { return std::optional<bool>(true); });
    EXPECT_TRUE(helper().setSystemSleepDisabled(true));
    EXPECT_EQ(helper().readSystemSleepDisabled(), true);
    EXPECT_EQ(written, std::vector<bool>{true});
    EXPECT_EQ(runner.count(), 0u);
}

TEST_F(SMCHelperTest, ModelIdentifierComesFromTheKernel) {
    EXPECT_EQ(helper().modelIdentifier(), "Mac14,9");
    // Assembled in pieces so that the zero byte ends up inside the string. The name must stop
    // there, dropping "junk", and the invalid byte 0xFF must become the three-byte UTF-8
    // replacement character.
    sysctl.values["hw.model"] = std::string("Mac\xff", 4) + std::string(1, '\0') + "junk";
    EXPECT_EQ(helper().modelIdentifier(), "Mac\xEF\xBF\xBD");
    // An empty value and a missing one both give "unknown". The same helper returns each new
    // value, so the model name is read again on every call.
    sysctl.values["hw.model"] = "";
    EXPECT_EQ(helper().modelIdentifier(), "unknown");
    sysctl.values.erase("hw.model");
    EXPECT_EQ(helper().modelIdentifier(), "unknown");
}

}  // namespace
}  // namespace quillmar::testing
