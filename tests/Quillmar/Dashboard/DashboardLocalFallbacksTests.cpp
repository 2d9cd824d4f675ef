/*
 * Checks the figures the dashboard works out on the machine itself when they are not already at
 * hand: the model name, processor load, memory and battery activity. The name tests hand a
 * prepared system_profiler result to lookUp and check the name and where it came from. The other
 * tests set fake counters, processes and power sources, then let DashboardLocalFallbacks write
 * into a DashboardRefreshResult. applyLocalActivityFallback leaves reported figures alone, while
 * the refreshLocal methods each go straight to one group. Processor load needs two readings, and
 * the result carries the earlier one in previousCPULoad.
 */
#include <gtest/gtest.h>

#include "Quillmar/Dashboard/DashboardHardwareName.h"
#include "Quillmar/Dashboard/DashboardLocalFallbacks.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardHardwareName;
using dashboard::DashboardLocalFallbacks;
using dashboard::DashboardRefreshResult;
using dashboard::DashboardRefreshSeed;

TEST(DashboardHardwareName, ProfilerNameWithChipOrAloneElseTheFriendlyName) {
    struct Case {
        const char* name;
        platform::ProcessResult run;
        const char* identifier;
        const char* expected;
        bool fromProfiler;
    };
    // The profiler's answer counts only if it ran to its end, is valid UTF-8 and has a model name;
    // the chip is optional and loses its "Apple " prefix. Otherwise the name comes from the
    // identifier, trimmed first, as " Mac14,6 " shows. An identifier without a friendly name is
    // shown as it is, and an empty one or "-" gives "Checking model". The timed-out row does
    // contain a model name, which must still be ignored.
    const Case cases[] = {
        {"name and chip",
         RecordingProcessRunner::exited("Hardware:\n\n    Hardware Overview:\n\n      Model Name: MacBook Pro\n"
                                        "      Model Identifier: Mac14,6\n      Chip: Apple M2 Max\n"),
         "Mac14,6", "MacBook Pro · M2 Max", true},
        {"unindented, no chip", RecordingProcessRunner::exited("Model Name: Mac Studio\nMemory: 32 GB\n"), "Mac13,1",
         "Mac Studio", true},
        {"tabs", RecordingProcessRunner::exited("\tModel Name:\tMacBook Air \t\n\tChip:\tApple M3\n"), "Mac15,12",
         "MacBook Air · M3", true},
        {"empty chip", RecordingProcessRunner::exited("Model Name: iMac\nChip:\n"), "iMac21,1", "iMac", true},
        {"no model name", RecordingProcessRunner::exited("Chip: Apple M2 Max\n"), "Mac14,6", "MacBook Pro · M2 Max",
         false},
        {"not installed", RecordingProcessRunner::notLaunched(), "Mac14,9", "MacBook Pro · Apple Silicon", false},
        {"too slow", RecordingProcessRunner::timedOut("Model Name: MacBook Pro\n"), "MacBookPro18,3", "MacBookPro18,3",
         false},
        {"not UTF-8", RecordingProcessRunner::exited("Model Name: Mac\xff\n"), " Mac14,6 ", "MacBook Pro · M2 Max",
         false},
        {"no identifier", RecordingProcessRunner::notLaunched(), "", "Checking model", false},
        {"placeholder identifier", RecordingProcessRunner::notLaunched(), "-", "Checking model", false},
    };
    for (const auto& c : cases) {
        // The checks below print no case of their own, so this trace is what tells a failing row
        // apart.
        SCOPED_TRACE(c.name);
        RecordingProcessRunner runner;
        runner.setHandler([&](const platform::ProcessRequest&) { return c.run; });
        const auto lookup = DashboardHardwareName(runner).lookUp(c.identifier);
        EXPECT_EQ(lookup.name, c.expected);
        EXPECT_EQ(lookup.fromSystemProfiler, c.fromProfiler);
        // This has to be an ASSERT, since front() on an empty list of requests would be undefined.
        // It also shows that the profiler is asked once in each case, even without an identifier.
        ASSERT_EQ(runner.count(), 1u);
        const auto request = runner.requests().front();
        EXPECT_EQ(request.executable, "/usr/sbin/system_profiler");
        EXPECT_EQ(request.arguments, std::vector<std::string>{"SPHardwareDataType"});
    }
}

TEST(DashboardHardwareName, LookedUpAgainOnlyForAFallbackOfAnotherIdentifier) {
    // The arguments are the name shown, the identifier it was derived from, whether the profiler
    // supplied it, and the identifier known now.
    EXPECT_TRUE(DashboardHardwareName::needsLookup("-", "", false, "Mac14,6"));
    // The fallback for a missing identifier gives way once a real one arrives.
    EXPECT_TRUE(DashboardHardwareName::needsLookup("Checking model", "-", false, "Mac14,6"));
    // The identifier is still the same placeholder, so another lookup could bring nothing new.
    EXPECT_FALSE(DashboardHardwareName::needsLookup("Checking model", "-", false, "-"));
    EXPECT_FALSE(DashboardHardwareName::needsLookup("MacBook Pro · M2 Max", "Mac14,6", false, "Mac14,6"));
    // What the profiler named holds.
    EXPECT_FALSE(DashboardHardwareName::needsLookup("MacBook Pro · M2 Max", "-", true, "Mac14,6"));
}

// GoogleTest builds a new fixture for each test, so counters and processes set in one never reach
// the next.
class DashboardLocalFallbacksTest : public ::testing::Test {
protected:
    // The default seed carries no earlier processor counters, so the first reading has nothing to
    // compare with unless a test sets previousCPULoad itself.
    DashboardRefreshResult emptyResult() {
        DashboardRefreshSeed seed;
        return DashboardRefreshResult(seed, "12:00:00");
    }
    // The processor's load the result shows: system, user and idle, in percent.
    static void expectLoad(const DashboardRefreshResult& result, double system, double user, double idle) {
        EXPECT_DOUBLE_EQ(result.cpuSystemPercent, system);
        EXPECT_DOUBLE_EQ(result.cpuUserPercent, user);
        EXPECT_DOUBLE_EQ(result.cpuIdlePercent, idle);
    }

    // The order of these members matters: they are initialised from top to bottom, and the monitor
    // and the fallbacks are built on the fakes above them. Changes a test makes to a fake later
    // are seen through those objects.
    FakeHostStatistics host;
    FakeProcessTable processes;
    FakeSysctl sysctl;
    controlcore::SystemMonitor memory{host, sysctl};
    FakePowerSources power;
    DashboardLocalFallbacks fallbacks{{host, processes, memory, power}};
};

TEST_F(DashboardLocalFallbacksTest, FirstCPUSampleSetsTheBaselineAndTheNextShowsTheInterval) {
    // Each entry is a process number with its name and thread count, so the threads add up to 1 +
    // 12 + 0 = 13.
    processes.processes = {{1, {"init", 1}}, {200, {"daemon", 12}}, {300, {"gone", 0}}};
    host.cpu = platform::HostCPULoadInfo{.user = 1000, .system = 500, .idle = 8000, .nice = 0};
    auto result = emptyResult();
    fallbacks.applyLocalActivityFallback(result);
    // The counters are running totals, so a single reading says nothing about the present load; it
    // is stored as the baseline and shown as fully idle.
    expectLoad(result, 0, 0, 100);
    ASSERT_TRUE(result.previousCPULoad);
    // Every listed process counts; one that ended meanwhile adds no threads.
    EXPECT_EQ(result.processCount, 3);
    EXPECT_EQ(result.threadCount, 13);

    // Against the baseline, user grows by 150, nice by 50, system by 50 and idle by 250, 500 ticks
    // in all. Nice time counts as user time, which gives 200 / 500 = 40 % user, 10 % system and 50
    // % idle.
    host.cpu = platform::HostCPULoadInfo{.user = 1150, .system = 550, .idle = 8250, .nice = 50};
    fallbacks.refreshLocalCPULoad(result);
    expectLoad(result, 50.0 / 500 * 100, 200.0 / 500 * 100, 250.0 / 500 * 100);
}

TEST_F(DashboardLocalFallbacksTest, CountersThatWrappedStillGiveSmallDifferences) {
    auto result = emptyResult();
    // The counters are 32 bits wide and start again at zero, so differences must be taken modulo
    // 2^32: 0x40 minus 0xFFFFFF00 is 0x140, or 320 ticks. Wider arithmetic would make the interval
    // negative or enormous.
    result.previousCPULoad = platform::HostCPULoadInfo{.user = 0xFFFFFF00, .system = 0xFFFFFFF0, .idle = 0xFFFFFF80};
    host.cpu = platform::HostCPULoadInfo{.user = 0x40, .system = 0x30, .idle = 0x80, .nice = 0};
    fallbacks.refreshLocalCPULoad(result);
    // user 0x140, system 0x40, idle 0x100: 640 ticks in all.
    expectLoad(result, 64.0 / 640 * 100, 320.0 / 640 * 100, 256.0 / 640 * 100);
}

TEST_F(DashboardLocalFallbacksTest, UnreadableCountersLeaveTheLoadButStillCount) {
    processes.processes = {{1, {"init", 2}}};
    host.cpu.reset();
    auto result = emptyResult();
    // A marker value: it must survive, because a failed read may not pass for an idle processor.
    // The process list is a separate source and is still counted.
    result.cpuSystemPercent = 7;
    fallbacks.refreshLocalCPULoad(result);
    EXPECT_EQ(result.cpuSystemPercent, 7);
    EXPECT_FALSE(result.previousCPULoad);
    EXPECT_EQ(result.processCount, 1);
    EXPECT_EQ(result.threadCount, 2);
}

TEST_F(DashboardLocalFallbacksTest, ALoadTheDaemonReportedIsNotReplaced) {
    auto result = emptyResult();
    result.processCount = 400;
    result.threadCount = 1800;
    result.cpuSystemPercent = 0;
    // A user share above zero is enough to mark the load as reported, even with the system share
    // at 0.
    result.cpuUserPercent = 0.5;
    // Readable counters and a process list are supplied on purpose, so an unwanted fallback would
    // show up as a process count of 1 and a stored baseline.
    host.cpu = platform::HostCPULoadInfo{.user = 1, .system = 1, .idle = 1, .nice = 1};
    processes.processes = {{1, {"init", 1}}};
    fallbacks.applyLocalActivityFallback(result);
    EXPECT_EQ(result.processCount, 400);
    EXPECT_FALSE(result.previousCPULoad);
}

TEST_F(DashboardLocalFallbacksTest, AnyMissingMemoryFigureReplacesThemAll) {
    // The statistics count pages, so the page size sets the scale: 65536 pages of 16384 bytes are
    // exactly 1 GiB.
    host.page = 16384;
    // 12 GiB used (active 6, wired 2, compressor 4) of 16 GiB; 2 GiB cache.
    const std::uint64_t gib = 65536;  // pages of 16 KiB
    // The six counts add up to 16 GiB.
    host.vm = platform::VMStatistics64{.freeCount = 2 * gib,
                                       .activeCount = 6 * gib,
                                       .inactiveCount = gib,
                                       .wireCount = 2 * gib,
                                       .speculativeCount = gib,
                                       .compressorPageCount = 4 * gib};
    // 512 shifted left by 20 is 512 MiB in bytes, which stays below one gigabyte and is therefore
    // shown in MB.
    sysctl.swap = platform::XswUsage{.used = 512ull << 20};
    auto result = emptyResult();
    result.memoryLevel = "low";
    result.memoryUsedGB = "1 / 2 GB";
    // Old figures that differ from the ones the statistics give, or the checks could not tell a
    // replaced text from one left alone.
    result.appMemoryText = result.wiredMemoryText = result.compressedMemoryText = result.cachedFilesText = "1.0GB";
    result.swapUsedText = "-";  // only the swap is missing
    fallbacks.applyLocalActivityFallback(result);
    EXPECT_EQ(result.memoryLevel, "medium");
    EXPECT_EQ(result.memoryUsedGB, "12 / 16 GB");
    EXPECT_EQ(result.appMemoryText, "6.0GB");
    EXPECT_EQ(result.wiredMemoryText, "2.0GB");
    EXPECT_EQ(result.compressedMemoryText, "4.0GB");
    EXPECT_EQ(result.cachedFilesText, "2.0GB");
    EXPECT_EQ(result.swapUsedText, "512MB");

    // Unreadable statistics change nothing.
    host.vm.reset();
    // With the level set back to unknown, any write from the failed read would show.
    result.memoryLevel = "unknown";
    fallbacks.refreshLocalMemoryDetails(result);
    EXPECT_EQ(result.memoryLevel, "unknown");
    EXPECT_EQ(result.memoryUsedGB, "12 / 16 GB");
}

TEST_F(DashboardLocalFallbacksTest, BatteryActivityFromTheFirstPowerSource) {
    struct Case {
        json description;
        const char* source;
        const char* state;
    };
    // The rows fix the precedence: charged beats charging when both are set, charging beats mere
    // mains power, and whatever is left counts as running on battery. An empty description
    // therefore has an unknown source but still the battery state. The states are text keys, not
    // wording.
    const Case cases[] = {
        {{{"Is Charged", true}, {"Is Charging", true}, {"Power Source State", "AC Power"}},
         "AC Power",
         "dashboard.battery_activity.full"},
        {{{"Is Charging", true}, {"Power Source State", "AC Power"}},
         "AC Power",
         "dashboard.battery_activity.charging"},
        {{{"Is Charging", false}, {"Power Source State", "AC Power"}},
         "AC Power",
         "dashboard.battery_activity.ac_power"},
        {{{"Power Source State", "Battery Power"}}, "Battery Power", "dashboard.battery_activity.on_battery"},
        {json::object(), "unknown", "dashboard.battery_activity.on_battery"},
    };
    for (const auto& c : cases) {
        // Replacing the whole list keeps the case's description the first and only one.
        power.descriptions = {c.description};
        auto result = emptyResult();
        fallbacks.applyLocalActivityFallback(result);
        EXPECT_EQ(result.batteryPowerSource, c.source) << c.description;
        EXPECT_EQ(result.batteryActivityState, c.state) << c.description;
    }

    // A machine without a power source: both unknown, which asks no more.
    power.descriptions.clear();
    // A fresh result, so the "unknown" values checked below cannot be left over from the loop. No
    // power source at all differs from an empty description, which still gave the battery state.
    auto result = emptyResult();
    fallbacks.refreshLocalBatteryActivity(result);
    EXPECT_EQ(result.batteryPowerSource, "unknown");
    EXPECT_EQ(result.batteryActivityState, "unknown");
}

}  // namespace
}  // namespace quillmar::testing
