/*
 * Checks how two monitors turn raw figures into snapshots and reply dictionaries. Input comes from
 * fakes for power sources, host statistics, processes and sysctl, and from sensor readings parsed
 * out of made-up tool output. A test sets the fakes, reads the monitor and compares the result,
 * often changing a fake between two reads of one monitor to see that the new figures get through.
 * The rules for missing, zero and out-of-range input make up much of what is pinned here.
 */
#include <gtest/gtest.h>

#include "daemon/hardware/PowerSourceMonitor.h"
#include "daemon/hardware/SystemMonitor.h"
#include "platform/power/SysfsPowerSources.h"
#include "tests/daemon/hardware/SMCHelperFixture.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using hardware::BatteryActivitySnapshot;
using hardware::MemoryPressureSnapshot;
using hardware::SensorReading;
using hardware::SSDHealthSnapshot;

// The sensor helper with readings a test puts in through its smc tool output.
class MonitorTest : public SMCHelperFixture {
protected:
    // The output is captured by value because the handler stays with the runner after this call.
    // refreshAll() then takes in the readings, so this has to run before the monitor read that is
    // meant to see them.
    void refreshWith(const std::string& toolOutput) {
        runner.setHandler(
            [toolOutput](const platform::ProcessRequest&) { return RecordingProcessRunner::exited(toolOutput); });
        sensors->refreshAll();
    }

    // Tests change these after building a monitor and expect its next read to follow, so a monitor
    // must not work on its own copy of them.
    FakePowerSources power;
    FakeHostStatistics host;
    FakeProcessTable processes;
};

using PowerSourceMonitorTest = MonitorTest;

TEST_F(PowerSourceMonitorTest, ScalesTheChargeAgainstTheMaximumCapacity) {
    struct Case {
        nlohmann::json current;
        nlohmann::json maximum;
        std::optional<int> expected;
    };
    // The percentage is current * 100 / maximum: 4000 of 5000 gives 80, and 5100 of 5000 would be
    // 102 but is capped at 100. With a maximum of zero or none, the current figure is taken as a
    // percentage already. Without a current figure there is no result.
    const Case cases[] = {
        {85, 100, 85}, {4000, 5000, 80},  {5100, 5000, 100},
        {85, 0, 85},   {85, nullptr, 85}, {nullptr, 100, std::nullopt},
    };
    hardware::PowerSourceMonitor monitor(power, *sensors);
    for (const auto& c : cases) {
        nlohmann::json description = nlohmann::json::object();
        // A null in the table stands for a key left out of the description, not for a key holding
        // null.
        if (!c.current.is_null()) description["Current Capacity"] = c.current;
        if (!c.maximum.is_null()) description["Max Capacity"] = c.maximum;
        power.descriptions = {description};
        EXPECT_EQ(monitor.read().batteryPercent, c.expected) << c.current << "/" << c.maximum;
    }
}

TEST_F(PowerSourceMonitorTest, DescribesTheFirstPowerSource) {
    // The battery temperature is the mean of the usable sensors: (30 + 32) / 2 = 31. The 0.0
    // counts as no reading; including it would pull the mean down to about 20.7.
    refreshWith(
        "TB0T [flt ] 30.0 (bytes)\nTB1T [flt ] 32.0 (bytes)\nTB2T [flt ] 0.0 (bytes)\n"
        "PSTR [flt ] 18.25 (bytes)\nPCPC [flt ] 6.5 (bytes)\nACID [flt ] 0.9 (bytes)\n");
    power.descriptions = {{
        {"Current Capacity", 85},
        {"Max Capacity", 100},
        {"DesignCapacity", 80},
        {"Is Charging", 1},
        {"Power Source State", "Battery Power"},
        {"CycleCount", 250},
        {"BatteryHealth", "Good"},
        {"Power Adapter Watts", 0},
        {"Voltage", 12650},
        {"Time to Empty", -1},
        {"Time to Full Charge", 42},
    }};
    hardware::PowerSourceMonitor monitor(power, *sensors);
    const auto info = monitor.read();
    EXPECT_TRUE(info.batteryPresent);
    // The description carries the number 1 here, where other cases use a JSON boolean; both have
    // to be understood.
    EXPECT_EQ(info.isCharging, true);
    EXPECT_EQ(info.cycleCount, 250);
    EXPECT_EQ(info.condition, "Good");
    EXPECT_EQ(info.adapterWatts, 0);
    EXPECT_EQ(info.adapterType, "Battery Power");
    // Health is 100 / 80 = 125 percent and is not capped, unlike the charge percentage.
    EXPECT_DOUBLE_EQ(*info.healthPercent, 125.0);
    // A time of -1 means that no estimate exists, so it becomes an absent value and later a null
    // in the reply.
    EXPECT_EQ(info.timeToEmpty, std::nullopt);
    EXPECT_EQ(info.timeToFull, 42);
    EXPECT_DOUBLE_EQ(*info.temperature, 31.0);

    const auto reply = info.toDictionary();
    // Counting the keys catches a field that is added or dropped even when no expectation below
    // names it.
    EXPECT_EQ(reply.size(), 25u);
    EXPECT_EQ(reply["schema_version"], "quillmar_power_source_info.v1");
    EXPECT_EQ(reply["external_power_connected"], false);
    // Cycle figures are measured against a nominal 1000: 1000 - 250 = 750 remain, and 250 / 1000
    // is 25 percent used.
    EXPECT_EQ(reply["cycle_remaining_estimate"], 750);
    EXPECT_EQ(reply["cycle_used_percent"], 25.0);
    EXPECT_EQ(reply["cycle_nominal_limit"], 1000);
    EXPECT_TRUE(reply["time_to_empty"].is_null());
    EXPECT_EQ(reply["voltage"], 12650.0);
    EXPECT_EQ(reply["system_power_watts"], 18.25);
    EXPECT_EQ(reply["cpu_package_power_watts"], 6.5);
    EXPECT_EQ(reply["adapter_current"], 0.9);
    EXPECT_EQ(reply["availability"]["health_percent"], "available");
}

// The kernel's battery hands back the description it built while it reads as before: what the
// monitor made of it stands, and a battery that reads otherwise is described anew at once.
TEST_F(PowerSourceMonitorTest, AKernelBatteryThatReadsOtherwiseIsDescribedAnew) {
    TempDir root;
    FakeSysfs sysfs(root.path() / "sys");
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    platform::SysfsPowerSources machine(sysfs);
    hardware::PowerSourceMonitor monitor(machine, *sensors);

    const auto first = monitor.read();
    ASSERT_TRUE(first.batteryPresent);
    EXPECT_EQ(monitor.read(), first);
    EXPECT_EQ(machine.sharedDescriptions(), machine.sharedDescriptions()) << "a battery at rest is described once";

    // Nothing announces this change. The monitor has to notice it on its next read and not return
    // the snapshot it made before.
    sysfs.attribute(battery, "capacity", "50");
    const auto moved = monitor.read();
    EXPECT_NE(moved.batteryPercent, first.batteryPercent);
    const auto now = machine.read().descriptions.front();
    // The expected figure is worked out from the source's own description, so the test does not
    // rely on how the fake scales its charge.
    EXPECT_EQ(moved.batteryPercent, now["Current Capacity"].get<int>() * 100 / now["Max Capacity"].get<int>());

    sysfs.vanish(battery);
    // A device that disappears is announced to the source, whereas the changed attribute above
    // needed no such call.
    machine.devicesChanged();
    EXPECT_FALSE(monitor.read().batteryPresent) << "a battery that went is described as none";
}

TEST_F(PowerSourceMonitorTest, ExternalPowerFollowsStateThenAdapterWatts) {
    struct Case {
        std::optional<std::string> state;
        std::optional<int> watts;
        nlohmann::json expected;
    };
    // "AC Power" means connected and "Battery Power" means not connected, even with a 96 W adapter
    // reported. "UPS Power" settles nothing, so the wattage decides: 0 is false and 96 is true.
    // With neither figure known the answer is null, not false.
    const Case cases[] = {
        {"AC Power", std::nullopt, true}, {"Battery Power", 96, false},          {"UPS Power", 0, false},
        {"UPS Power", 96, true},          {std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        hardware::BackendPowerSourceInfo info;
        info.powerSourceState = c.state;
        info.adapterWatts = c.watts;
        EXPECT_EQ(info.toDictionary()["external_power_connected"], c.expected) << c.state.value_or("-");
    }
    // Past the nominal 1000 cycles the remainder stops at 0 instead of going to -200, while the
    // used share goes on to 120 percent.
    hardware::BackendPowerSourceInfo worn;
    worn.cycleCount = 1200;
    EXPECT_EQ(worn.toDictionary()["cycle_remaining_estimate"], 0);
    EXPECT_EQ(worn.toDictionary()["cycle_used_percent"], 120.0);
}

TEST_F(PowerSourceMonitorTest, MachineWithoutPowerSourceStillReportsSensorFigures) {
    // No power source is described, so the battery fields are null and marked unavailable.
    // Temperature and system power come from the sensors and must not depend on a battery being
    // present.
    refreshWith("TB0T [flt ] 29.0 (bytes)\nPSTR [flt ] 9.5 (bytes)\n");
    hardware::PowerSourceMonitor monitor(power, *sensors);
    const auto reply = monitor.read().toDictionary();
    EXPECT_EQ(reply["battery_present"], false);
    EXPECT_TRUE(reply["battery_percent"].is_null());
    EXPECT_TRUE(reply["cycle_count"].is_null());
    EXPECT_EQ(reply["availability"]["cycle_count"], "unavailable");
    EXPECT_EQ(reply["availability"]["adapter_watts"], "unavailable");
    EXPECT_EQ(reply["availability"]["temperature"], "available");
    EXPECT_EQ(reply["temperature"], 29.0);
    EXPECT_EQ(reply["system_power_watts"], 9.5);
}

using SystemMonitorTest = MonitorTest;

TEST_F(SystemMonitorTest, ProcessorLoadCoversTheTimeSinceThePreviousReading) {
    hardware::SystemMonitor monitor({host, processes, sysctl, power, *sensors});
    // Every entry counts as a process, including the one without threads, so there are 3 processes
    // and 3 + 1 + 0 = 4 threads.
    processes.processes = {{1, {"launchd", 3}}, {42, {"zsh", 1}}, {77, {"gone", 0}}};
    // The counters are running totals and a load needs two of them. The first reading has nothing
    // to compare with and reports a fully idle machine.
    host.cpu = platform::HostCPULoadInfo{100, 50, 800, 50};
    auto first = monitor.readCPULoad();
    EXPECT_EQ(first.systemPercent, 0);
    EXPECT_EQ(first.idlePercent, 100);
    EXPECT_EQ(first.processCount, 3);
    EXPECT_EQ(first.threadCount, 4);

    // The user counter wraps past 2^32 on the way.
    host.cpu = platform::HostCPULoadInfo{30, 150, 1000, 70};
    const auto second = monitor.readCPULoad();
    // The differences are 4294967226 for user after the wrap, 100 for system, 200 for idle and 20
    // for nice. Plain subtraction would make the first one 30 - 100 = -70 and spoil every
    // percentage.
    const double total = (30 + 4294967296.0 - 100) + 100 + 200 + 20;
    EXPECT_DOUBLE_EQ(second.systemPercent, 100 / total * 100);
    // Nice time has no field of its own here and is counted as user time.
    EXPECT_DOUBLE_EQ(second.userPercent, (4294967226.0 + 20) / total * 100);
    EXPECT_DOUBLE_EQ(second.idlePercent, 200 / total * 100);

    // Without host counters the monitor gives the same idle answer as on a first reading and does
    // not fail.
    host.cpu.reset();
    EXPECT_EQ(monitor.readCPULoad().idlePercent, 100);
}

TEST_F(SystemMonitorTest, MemoryPressureLevelsBelongToTheHigherSide) {
    // A boundary value opens the next level: 0.6999 is still low while 0.70 is medium. The other
    // steps lie at 0.85 and 0.95.
    const std::pair<double, MemoryPressureSnapshot::Level> cases[] = {
        {0.0, MemoryPressureSnapshot::Level::low},       {0.6999, MemoryPressureSnapshot::Level::low},
        {0.70, MemoryPressureSnapshot::Level::medium},   {0.85, MemoryPressureSnapshot::Level::high},
        {0.95, MemoryPressureSnapshot::Level::critical}, {1.0, MemoryPressureSnapshot::Level::critical},
    };
    for (const auto& [ratio, level] : cases) EXPECT_EQ(MemoryPressureSnapshot::levelForRatio(ratio), level) << ratio;

    hardware::SystemMonitor monitor({host, processes, sysctl, power, *sensors});
    sysctl.swap = platform::XswUsage{4096, 1024, 3072, 4096, false};
    // A page of 1000 bytes keeps the sums readable: the six page counts below add up to 100 pages,
    // matching the total of 100,000 bytes.
    host.page = 1000;
    host.vm = platform::VMStatistics64{15, 40, 10, 20, 5, 10};
    const auto memory = monitor.readMemoryPressure();
    EXPECT_EQ(memory.appMemoryBytes, 40'000u);
    EXPECT_EQ(memory.usedBytes, 70'000u);
    EXPECT_EQ(memory.cachedFilesBytes, 15'000u);
    EXPECT_EQ(memory.totalBytes, 100'000u);
    // 70,000 of 100,000 bytes is a ratio of exactly 0.70, which falls on the boundary and so is
    // medium.
    EXPECT_EQ(memory.level, MemoryPressureSnapshot::Level::medium);
    EXPECT_EQ(memory.swapUsedBytes, 3072u);

    // Missing statistics give an unknown level with zero bytes used. Swap comes from sysctl and is
    // still reported.
    host.vm.reset();
    const auto unknown = monitor.readMemoryPressure();
    EXPECT_EQ(unknown.level, MemoryPressureSnapshot::Level::unknown);
    EXPECT_EQ(unknown.usedBytes, 0u);
    EXPECT_EQ(unknown.swapUsedBytes, 3072u);
    // Statistics that are present but hold just their defaults count as low, which keeps them
    // apart from statistics that could not be read.
    host.vm = platform::VMStatistics64{};
    EXPECT_EQ(monitor.readMemoryPressure().level, MemoryPressureSnapshot::Level::low);
}

TEST_F(SystemMonitorTest, SSDTemperatureIsTheHottestUsableSensor) {
    hardware::SystemMonitor monitor({host, processes, sysctl, power, *sensors});
    refreshWith("TD00 [flt ] 45.5 (bytes)\nTD10 [flt ] 48.0 (bytes)\n");
    auto ssd = monitor.readSSDHealth();
    EXPECT_TRUE(ssd.supported);
    EXPECT_EQ(ssd.temperatureCelsius, 48.0);
    EXPECT_EQ(ssd.reason, "SMC SSD temperature key");

    // Neither reading is accepted: 120 degrees is beyond what counts as usable, and TPMP is not
    // taken for an SSD sensor. The reason text changes along with the support flag.
    refreshWith("TD00 [flt ] 120.0 (bytes)\nTPMP [flt ] 50 (bytes)\n");
    ssd = monitor.readSSDHealth();
    EXPECT_FALSE(ssd.supported);
    EXPECT_EQ(ssd.reason, "No supported SMC SSD temperature key");
    const auto reply = hardware::SystemMonitor::snapshotDictionary({}, {}, ssd, {});
    // SSD figures that are missing are left out of the reply, while the battery's missing time
    // stays as an explicit null. Readers of the reply have to handle both forms.
    EXPECT_FALSE(reply["ssd"].contains("temperature_celsius"));
    EXPECT_FALSE(reply["ssd"].contains("bytes_written"));
    EXPECT_TRUE(reply["battery_activity"]["time_remaining_minutes"].is_null());
    EXPECT_EQ(reply["memory"]["level"], "unknown");
}

TEST_F(SystemMonitorTest, BatteryActivityStateFollowsTheFirstRuleThatApplies) {
    struct Case {
        nlohmann::json description;
        int percent;
        std::string state;
        std::optional<int> remaining;
    };
    // The rules run in this order: charged, charging, on AC power, on battery. The first case is
    // both charged and charging, and charged wins. Charge is scaled as 40 * 100 / 200 = 20, but a
    // maximum of 0 gives 100 here, not the raw figure that PowerSourceMonitor reports. The time is
    // that to a full charge in the first two cases and that to empty in the others, with -1 read
    // as none.
    const Case cases[] = {
        {{{"Current Capacity", 100},
          {"Is Charged", true},
          {"Is Charging", true},
          {"Time to Full Charge", 0},
          {"Power Source State", "AC Power"}},
         100,
         "충전 완료",
         0},
        {{{"Current Capacity", 50}, {"Max Capacity", 0}, {"Is Charging", true}, {"Time to Full Charge", 30}},
         100,
         "충전 중",
         30},
        {{{"Current Capacity", 80}, {"Power Source State", "AC Power"}, {"Time to Empty", -1}},
         80,
         "AC 전원",
         std::nullopt},
        {{{"Current Capacity", 40}, {"Max Capacity", 200}, {"Time to Empty", 95}}, 20, "배터리 사용", 95},
    };
    hardware::SystemMonitor monitor({host, processes, sysctl, power, *sensors});
    for (const auto& c : cases) {
        power.descriptions = {c.description};
        const auto activity = monitor.readBatteryActivity();
        EXPECT_TRUE(activity.present);
        EXPECT_EQ(activity.percent, c.percent) << c.state;
        EXPECT_EQ(activity.state, c.state);
        EXPECT_EQ(activity.timeRemainingMinutes, c.remaining) << c.state;
    }
    power.descriptions.clear();
    // Without a power source the result equals a default snapshot, so nothing of the last case may
    // linger.
    EXPECT_EQ(monitor.readBatteryActivity(), BatteryActivitySnapshot{});
}

TEST(SystemMonitorSnapshots, EncodeWithTheirFieldNamesAndDecodeBack) {
    const SSDHealthSnapshot ssd{true, 48.0, std::nullopt, "SMC SSD temperature key"};
    const auto ssdJson = ssd.encode();
    // The absent third field is left out, not written as null. These names are in camel case,
    // unlike the snake case of snapshotDictionary().
    EXPECT_EQ(ssdJson, (nlohmann::json{
                           {"supported", true}, {"temperatureCelsius", 48.0}, {"reason", "SMC SSD temperature key"}}));
    EXPECT_EQ(SSDHealthSnapshot::decode(ssdJson), ssd);
    // Optional fields may be missing when decoding, but without the support flag there is no
    // snapshot at all.
    EXPECT_EQ(SSDHealthSnapshot::decode({{"temperatureCelsius", 48.0}}), std::nullopt);

    const BatteryActivitySnapshot battery{true, 80, "AC 전원", "AC Power", std::nullopt};
    const auto batteryJson = battery.encode();
    EXPECT_FALSE(batteryJson.contains("timeRemainingMinutes"));
    EXPECT_EQ(BatteryActivitySnapshot::decode(batteryJson), battery);
    // Presence and percentage alone do not make a battery snapshot; decoding refuses instead of
    // filling in a default state.
    EXPECT_EQ(BatteryActivitySnapshot::decode({{"present", true}, {"percent", 80}}), std::nullopt);
}

}  // namespace
}  // namespace quillmar::testing
