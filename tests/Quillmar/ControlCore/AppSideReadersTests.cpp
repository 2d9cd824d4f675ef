/*
 * Checks how the app turns raw SMC values, power source descriptions and pmset output into
 * temperatures, fan speeds and battery figures. Scripted fakes stand in for the hardware and for
 * running processes, so a test can change what the machine answers between two reads. SMC readings
 * pass through a cache that must be refreshed before it shows new data, and the power tests put
 * that cache behind the monitor. Throughout, a figure that cannot be known is expected to be
 * absent, apart from a few readers with fixed defaults.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "Quillmar/ControlCore/NativeSMC.h"
#include "Quillmar/ControlCore/PowerSourceMonitor.h"
#include "Quillmar/ControlCore/SMCHelper.h"
#include "platform/smc/SMCKeyData.h"
#include "tests/Quillmar/ControlCore/ControlCoreFakes.h"

namespace quillmar::testing {
namespace {

using controlcore::NativeSMC;
using controlcore::PowerSourceMonitor;
using controlcore::SMCHelper;
using nlohmann::json;

TEST(AppNativeSMC, DecodesEachTypeItKnows) {
    FakeSMC smc;
    // The bytes work out by type. An sp78 value is a signed big-endian number over 256: 0x2D80 is
    // 11648, giving 45.5, and 0x8000 gives -128. An fpe2 value is over 4: 0x1F40 is 8000, giving
    // 2000. The flt bytes are little-endian, so they read 0x42C80000, which is 100, while the ui16
    // and ui32 bytes are big-endian: 0x0102 is 258.
    smc.keys = {{"TS01", {"sp78", {0x2D, 0x80}}},
                {"TS02", {"sp78", {0x80, 0x00}}},
                {"F0Mx", {"fpe2", {0x1F, 0x40}}},
                {"PSTR", {"flt ", {0x00, 0x00, 0xC8, 0x42}}},
                {"FNum", {"ui8 ", {0x02}}},
                {"BUI6", {"ui16", {0x01, 0x02}}},
                {"BUI3", {"ui32", {0x00, 0x01, 0x00, 0x00}}},
                {"F0Md", {"ui8 ", {0x00}}},
                {"TB0T", {"sp78", {0x00, 0x00}}},
                {"ODD1", {"ch8*", {0x41}}},
                {"F1Mx", {"flt ", {0x00, 0x00, 0x80, 0x7F}}}};
    controlcore::CapturedConsole console;
    NativeSMC native(smc, console.console());
    EXPECT_TRUE(console.contains("NativeSMC: Successfully connected to AppleSMC."));
    EXPECT_EQ(native.getValue("TS01"), 45.5);
    EXPECT_EQ(native.getValue("TS02"), -128.0);  // signed: a sensor below freezing
    EXPECT_EQ(native.getValue("F0Mx"), 2000);
    EXPECT_EQ(native.getValue("PSTR"), 100.0);
    EXPECT_EQ(native.getValue("FNum"), 2);
    EXPECT_EQ(native.getValue("BUI6"), 258);
    EXPECT_EQ(native.getValue("BUI3"), 65536);
    EXPECT_EQ(native.getValue("F0Md"), 0);  // a mode key's zero is a value
    EXPECT_FALSE(native.getValue("TB0T"));  // any other all-zero key is no value
    EXPECT_FALSE(native.getValue("ODD1"));  // unknown type
    EXPECT_FALSE(native.getValue("NONE"));  // missing key
    EXPECT_EQ(native.getMaxFanRPM(0), 2000);
    // The bytes 00 00 80 7F read as 0x7F800000, the float for infinity. The fan reader answers 0
    // for it, just as for a fan whose key is missing.
    EXPECT_EQ(native.getMaxFanRPM(1), 0);  // infinite
    EXPECT_EQ(native.getMaxFanRPM(2), 0);  // no such fan
    const int before = smc.calls;
    EXPECT_FALSE(native.getValue("TOOLONG"));  // refused before reaching the SMC
    EXPECT_FALSE(native.getValue("F"));
    // The fake counts the calls it receives, so an unchanged count proves that keys of the wrong
    // length never got to it.
    EXPECT_EQ(smc.calls, before);
}

// Absence must show in two ways: getValue gives nothing, while getMaxFanRPM gives its default of
// 0.
TEST(AppNativeSMC, NoSMCMeansNoValues) {
    FakeSMC smc;
    smc.present = false;
    controlcore::CapturedConsole console;
    NativeSMC native(smc, console.console());
    EXPECT_TRUE(console.contains("NativeSMC: AppleSMC service not found"));
    EXPECT_FALSE(native.getValue("FNum"));
    EXPECT_EQ(native.getMaxFanRPM(0), 0);
}

class SensorCache : public ::testing::Test {
protected:
    FakeSMC smc;
    // The helper is built on the fake above, so the fake must be declared first. Tests change the
    // fake later and the helper sees it at its next refresh.
    SMCHelper helper{smc};
};

TEST_F(SensorCache, ReadsTheKeysOverOneConnectionIntoReadingsFansAndPower) {
    const auto keys = SMCHelper::refreshKeys();
    ASSERT_EQ(keys.size(), 20u);
    EXPECT_EQ(keys.front(), "TPMP");
    EXPECT_EQ(keys.back(), "ACID");
    // Entries in keys carry a type and raw bytes to be decoded; entries in values are given as
    // plain numbers. 0x1F40 is 8000, and over 256 that is 31.25. 0x1C21 is 7201, and over 4 that
    // is 1800.25, read as 1800.
    smc.keys = {{"TB0T", {"sp78", {0x1F, 0x40}}},  // 31.25
                {"F0Ac", {"fpe2", {0x1C, 0x21}}},  // 1800: fpe2 drops its two fraction bits
                {"ACID", {"flt ", {0x00, 0x00, 0x00, 0x00}}}};
    smc.values = {{"TB1T", 33.25}, {"TG0D", 160.0}, {"TPMP", 160.5}, {"TD10", 20000}, {"PSTR", 13.5}};
    helper.refreshAll();
    const int firstPass = smc.calls;
    helper.refreshAll();
    EXPECT_EQ(smc.opens, 1);
    // Each key's size and type were asked once: a later pass makes one call a key.
    EXPECT_EQ(smc.calls - firstPass, static_cast<int>(keys.size()));

    EXPECT_EQ(helper.readTemperature(), 160.5);  // taken as read, above the reading filter
    EXPECT_EQ(helper.readFanRPM(0), 1800);
    // A fan without data reads 0, and so does an index far beyond the fans.
    EXPECT_EQ(helper.readFanRPM(1), 0);
    EXPECT_EQ(helper.readFanRPM(7), 0);
    const auto readings = helper.readAllTemperatures();
    ASSERT_EQ(readings.size(), 2u);  // 160 °C is not a reading, 20000 not a value at all
    EXPECT_EQ(readings[0].key, "TB0T");
    EXPECT_EQ(readings[0].label, "Battery Cell 0");
    EXPECT_EQ(readings[0].category, "Battery");
    EXPECT_EQ(readings[0].value, 31.25);
    EXPECT_EQ(readings[1].key, "TB1T");
    EXPECT_NE(readings[0].id, readings[1].id);
    const auto power = helper.readPowerInfo();
    EXPECT_EQ(power.systemPowerWatts, 13.5);
    // The fake was given nothing for this figure, so it stays absent instead of turning into 0,
    // unlike the adapter current, whose zero was really read.
    EXPECT_FALSE(power.cpuPackagePowerWatts);
    EXPECT_EQ(power.adapterCurrent, 0.0);  // no current flowing is a reading, as the tool prints it
}

TEST_F(SensorCache, CpuTemperatureFallsBackToTheHotspotThenFortyFive) {
    EXPECT_EQ(helper.readTemperature(), 45.0);  // before any data
    // A battery temperature alone does not stand in for the processor's, so the default of 45
    // remains after this refresh.
    smc.values = {{"TB0T", 31}};
    helper.refreshAll();
    EXPECT_EQ(helper.readTemperature(), 45.0);
    smc.values = {{"TCHP", 71}};
    helper.refreshAll();
    EXPECT_EQ(helper.readTemperature(), 71);
}

// A refresh that reads nothing keeps what was read before, so the fan page never shows a fresh
// sample of zeros; an SMC that stopped answering costs one failed call, not one per key.
TEST_F(SensorCache, RefreshesThatReadNothingKeepThePreviousCache) {
    smc.values = {{"TPMP", 60}, {"TB0T", 31}, {"F1Ac", 2100}};
    helper.refreshAll();

    smc.answering = false;
    // The new number would show if the silent SMC were read after all; the cached 60 shows that it
    // was not.
    smc.values["TPMP"] = 99;
    const int before = smc.calls;
    helper.refreshAll();
    // The first failed call ends the pass, so the remaining keys are not tried.
    EXPECT_EQ(smc.calls, before + 1);
    EXPECT_EQ(helper.readTemperature(), 60);

    // What answers again may be another machine: its keys' sizes and types are asked anew.
    smc.answering = true;
    smc.values.erase("TPMP");
    // The same key now comes with a type and bytes of its own: 0x3C80 is 15488, and over 256 that
    // is 60.5.
    smc.keys["TPMP"] = {"sp78", {0x3C, 0x80}};
    helper.refreshAll();
    EXPECT_EQ(helper.readTemperature(), 60.5);

    smc.values.clear();
    smc.keys.clear();
    // Here the SMC answers but holds no keys. That counts as reading nothing too, so the
    // temperatures and the fan speed from earlier passes stay.
    helper.refreshAll();
    EXPECT_EQ(helper.readTemperature(), 60.5);
    EXPECT_EQ(helper.readFanRPM(1), 2100);
    EXPECT_EQ(helper.readAllTemperatures().size(), 2u);
}

// An SMC that was not there when the app started is picked up once it is.
TEST_F(SensorCache, OpensTheSMCAgainAtEachRefreshUntilItOpens) {
    smc.present = false;
    smc.values = {{"TPMP", 58}};
    helper.refreshAll();
    helper.refreshAll();
    // Failed attempts count as opens: two refreshes, two attempts. The third succeeds and the
    // fourth refresh reuses that connection, which is why the count ends at 3.
    EXPECT_EQ(smc.opens, 2);
    EXPECT_EQ(helper.readTemperature(), 45.0);
    smc.present = true;
    helper.refreshAll();
    helper.refreshAll();
    EXPECT_EQ(smc.opens, 3);
    EXPECT_EQ(helper.readTemperature(), 58);
}

// Gives nothing when the key has no reading, so a table can expect absence and a value in the same
// way.
std::optional<double> readingOf(const SMCHelper& helper, const std::string& key) {
    for (const auto& reading : helper.readAllTemperatures())
        if (reading.key == key) return reading.value;
    return std::nullopt;
}

// A pass asks the SMC in one batch once the keys' sizes and types are known (two before), and
// each answer is taken for its own key, whatever happened to the keys around it.
TEST(SensorCacheBatch, EachAnswerOfThePassIsTakenForItsOwnKey) {
    using Readings = std::map<std::string, std::optional<double>>;
    struct Case {
        const char* name;
        std::function<void(FakeSMC&)> between;  // after a first pass, before the second
        Readings expected;
        std::vector<std::size_t> batches;  // of the second pass and the one after it
    };
    // The values differ from one another and from the filler of 20 used below, so an answer
    // credited to the wrong key would show up as a wrong number.
    const Readings all{{"TG0D", 50}, {"TB0T", 31}, {"TB1T", 32}, {"TD00", 40}, {"TMVR", 45}};
    const Case cases[] = {
        {"all answer", [](FakeSMC&) {}, all, {20, 20}},
        {"a key vanishes mid-batch",
         [](FakeSMC& smc) { smc.values.erase("TB1T"); },
         {{"TG0D", 50}, {"TB0T", 31}, {"TB1T", std::nullopt}, {"TD00", 40}, {"TMVR", 45}},
         {20, 1, 19}},  // the vanished key's information is asked again, alone
        {"a value changes mid-batch",
         [](FakeSMC& smc) { smc.values["TD00"] = 41; },
         {{"TG0D", 50}, {"TB0T", 31}, {"TB1T", 32}, {"TD00", 41}, {"TMVR", 45}},
         {20, 20}},
        // TPMP to TB0T answer; the pass ends at TB1T with what it read before it.
        {"the SMC falls silent mid-batch",
         [](FakeSMC& smc) { smc.answersLeft = 7; },
         {{"TG0D", 50}, {"TB0T", 31}, {"TB1T", std::nullopt}, {"TD00", std::nullopt}},
         {20, 20, 20}},  // every key's information is asked again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMC smc;
        // The filler must come before the chosen values, which then overwrite it for their own
        // keys.
        for (const auto& key : SMCHelper::refreshKeys()) smc.values[key] = 20;  // every key answers
        for (const auto& [key, value] : all) smc.values[key] = *value;
        SMCHelper helper{smc};
        helper.refreshAll();
        // The first pass takes two batches of 20: one for sizes and types, one for the values.
        EXPECT_EQ(smc.batches, (std::vector<std::size_t>{20, 20}));
        c.between(smc);
        // Clearing drops the first pass's batches, so that only the two later passes are compared
        // with the table.
        smc.batches.clear();
        helper.refreshAll();
        // In the silent case TB1T and TD00 had readings after the first pass and have none now. A
        // pass that read something replaces the cache, even when cut short; only a pass that read
        // nothing leaves the old one in place.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(readingOf(helper, key), value) << key;
        // Ends the silence for the case that ran out of answers. The third pass then shows which
        // sizes and types were forgotten: 1 for a vanished key, 20 after an outage.
        smc.answering = true;
        helper.refreshAll();
        EXPECT_EQ(smc.batches, c.batches);
    }
}

// What answers after an outage may be another machine: a key whose type changed meanwhile is
// decoded by its new type, not read with the size and type the SMC gave before.
TEST(SensorCacheBatch, AKeyThatChangedTypeDuringAnOutageIsDecodedByItsNewType) {
    FakeSMC smc;
    smc.values = {{"TPMP", 60}, {"TB0T", 31}, {"TD00", 40}};
    SMCHelper helper{smc};
    helper.refreshAll();
    // Three answers are not enough for the pass to finish, so the helper meets the outage partway
    // through its keys.
    smc.answersLeft = 3;
    helper.refreshAll();
    smc.answering = true;
    smc.values.erase("TB0T");
    // 0x2080 is 8320, and over 256 that is 32.5. Getting this number requires the new type,
    // because the value was held in another form before the outage.
    smc.keys["TB0T"] = {"sp78", {0x20, 0x80}};
    helper.refreshAll();
    EXPECT_EQ(readingOf(helper, "TB0T"), 32.5);
    EXPECT_EQ(readingOf(helper, "TD00"), 40);
}

class PowerReader : public ::testing::Test {
protected:
    void withDescription(json description) { sources.descriptions = {std::move(description)}; }

    FakePowerSources sources;
    FakeSMC machineSMC;
    SMCHelper smc{machineSMC};
    ScriptedProcessRunner runner;
    // The monitor is built from the members above it, so it must stay declared last. The runner is
    // passed by pointer and records the requests made through it.
    PowerSourceMonitor monitor{sources, smc, &runner};
};

TEST_F(PowerReader, PercentFromCapacities) {
    struct Case {
        json description;
        std::optional<std::int64_t> snapshot;
        std::optional<std::int64_t> current;
        std::optional<std::int64_t> full;
    };
    // The three expected figures follow the order of the readers called below. For 3900 of 4200
    // the share is 92.86 percent, rounded to 93, while the full record keeps the raw 3900. For 120
    // of 100 only the snapshot is capped at 100. A capacity of 0 is a snapshot figure but no
    // current percentage, and 64.7 without a maximum is cut to 64.
    const Case cases[] = {
        {{{"Current Capacity", 57}, {"Max Capacity", 100}}, 57, 57, 57},
        {{{"Current Capacity", 3900}, {"Max Capacity", 4200}}, 93, 93, 3900},
        {{{"Current Capacity", 120}, {"Max Capacity", 100}}, 100, 120, 120},
        {{{"Current Capacity", 0}, {"Max Capacity", 100}}, 0, std::nullopt, 0},
        {{{"Current Capacity", 64.7}}, 64, 64, 64},
        {{{"Max Capacity", 100}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        withDescription(c.description);
        EXPECT_EQ(monitor.readChargeSnapshot().batteryPercent, c.snapshot) << c.description.dump();
        EXPECT_EQ(monitor.currentBatteryPercent(), c.current) << c.description.dump();
        EXPECT_EQ(monitor.read().batteryPercent, c.full) << c.description.dump();
    }
    EXPECT_TRUE(runner.requests.empty());  // pmset only stands in for a missing description
}

TEST_F(PowerReader, FullRecordJoinsDescriptionRegistryAndSMC) {
    withDescription({{"Current Capacity", 80},
                     {"Is Charging", true},
                     {"Power Source State", "AC Power"},
                     {"Power Adapter Watts", 96},
                     {"Time to Full Charge", 35},
                     {"Time to Empty", 0},
                     {"Voltage", 12.6},
                     {"Cycle Count", 9},
                     {"BatteryHealth", "Good"}});
    // The registry's cycle count of 210 differs from the description's 9 on purpose, to show which
    // source wins. Health comes from these capacities: 4000 of 5000 is 80 percent.
    sources.registry = json{{"AppleRawMaxCapacity", 4000}, {"DesignCapacity", 5000}, {"CycleCount", 210}};
    machineSMC.values = {{"TB0T", 30}, {"TB1T", 32}, {"PSTR", 18.5}, {"ACID", 1.5}};
    // The helper answers from its cache, so the machine's values must be read in before the
    // monitor can join them to the record.
    smc.refreshAll();

    const auto info = monitor.read();
    EXPECT_TRUE(info.isCharging);
    EXPECT_EQ(info.batteryPercent, 80);
    EXPECT_EQ(info.cycleCount, 210);
    EXPECT_EQ(info.designCapacity, 5000);
    EXPECT_EQ(info.currentCapacity, 4000);
    EXPECT_EQ(info.batteryMaximumCapacityPercent, 80.0);
    EXPECT_EQ(info.powerSourceState, "AC Power");
    EXPECT_EQ(info.adapterWatts, 96);
    EXPECT_EQ(info.adapterType, "AC Power");
    EXPECT_EQ(info.voltage, 12.6);
    EXPECT_EQ(info.systemPowerWatts, 18.5);
    EXPECT_EQ(info.adapterCurrent, 1.5);
    EXPECT_FALSE(info.cpuPackagePowerWatts);
    // The two battery sensors are averaged: 30 and 32 give 31.
    EXPECT_EQ(info.temperature, 31.0);
    EXPECT_EQ(info.timeToFull, 35);
    EXPECT_EQ(info.condition, "Good");

    sources.registry.reset();
    // With the registry gone the description's count of 9 takes over, but health has no second
    // source and becomes absent.
    EXPECT_EQ(monitor.read().cycleCount, 9);
    EXPECT_FALSE(monitor.read().batteryMaximumCapacityPercent);
}

TEST_F(PowerReader, HealthIsBoundedToPlausibleCapacities) {
    struct Case {
        std::optional<std::int64_t> max;
        std::optional<std::int64_t> design;
        std::optional<double> health;
    };
    // 6000 of 5000 is 120 percent and is capped at 100, while 6500 of 5000, at 130 percent, is
    // taken as implausible and gives nothing. The rows with 400 and 499 are refused as well, and
    // so is a missing capacity.
    const Case cases[] = {{4000, 5000, 80.0},
                          {6000, 5000, 100.0},
                          {6500, 5000, std::nullopt},
                          {4000, 400, std::nullopt},
                          {std::nullopt, 5000, std::nullopt},
                          {499, 4000, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(PowerSourceMonitor::batteryMaximumCapacityPercent(c.max, c.design), c.health);
}

TEST_F(PowerReader, WithoutPowerSourceNothingIsMadeUp) {
    // No description is set in this test, so the snapshot has to turn to pmset for its percentage.
    runner.results.push_back(ScriptedProcessRunner::exited("Now drawing from 'AC Power'\n -InternalBattery-0 85%;"));
    EXPECT_EQ(monitor.readChargeSnapshot().batteryPercent, 85);
    EXPECT_EQ(runner.requests.at(0).arguments, (std::vector<std::string>{"-g", "batt"}));

    runner.results.push_back(ScriptedProcessRunner::exited("Now drawing from 'AC Power'\n"));
    const auto snapshot = monitor.readChargeSnapshot();
    EXPECT_FALSE(snapshot.batteryPercent);
    // Without a percentage the record is still returned, with a condition that says so instead of
    // one that looks healthy.
    EXPECT_EQ(snapshot.condition, "Unknown");

    const auto full = monitor.read();
    EXPECT_FALSE(full.batteryPercent);
    EXPECT_EQ(full.condition, "Unknown");
    EXPECT_FALSE(monitor.currentBatteryPercent());
    // Absent is not the same as false here: without a description the monitor does not claim that
    // the power is disconnected.
    EXPECT_FALSE(monitor.externalPowerConnected());
}

TEST_F(PowerReader, PmsetPercent) {
    struct Case {
        platform::ProcessResult result;
        std::optional<std::int64_t> percent;
    };
    // The number must touch the percent sign: in "id=123 5 85%" the earlier digits are passed
    // over, and "12 %" with a space does not count. A failing exit code rejects output that reads
    // well, and a number too large for 64 bits gives nothing.
    const Case cases[] = {
        {ScriptedProcessRunner::exited("id=123 5 85%; discharging"), 85},
        {ScriptedProcessRunner::exited("no percentage here 12 %"), std::nullopt},
        {ScriptedProcessRunner::exited("85%", 1), std::nullopt},
        {ScriptedProcessRunner::exited("99999999999999999999999%"), std::nullopt},
        {platform::ProcessResult{}, std::nullopt},
    };
    for (const auto& c : cases) {
        runner.results.push_back(c.result);
        EXPECT_EQ(monitor.pmsetBatteryPercent(), c.percent) << c.result.standardOutput;
    }
}

TEST_F(PowerReader, ExternalPowerFromStateOrAdapterWatts) {
    struct Case {
        json description;
        std::optional<bool> connected;
    };
    // A state of "AC Power" or "Battery Power" decides alone, even against the watts: 0 watts
    // stays connected and 96 stays disconnected. With "Off Line" the watts decide, 0 meaning no
    // and 30 meaning yes. With neither state nor watts the answer is unknown.
    const Case cases[] = {
        {{{"Power Source State", "AC Power"}, {"AdapterDetailsWatts", 0}}, true},
        {{{"Power Source State", "Battery Power"}, {"AdapterDetailsWatts", 96}}, false},
        {{{"Power Source State", "Off Line"}, {"AdapterDetailsWatts", 0}}, false},
        {{{"Power Source State", "Off Line"}, {"Power Adapter Watts", 30}}, true},
        {{{"Current Capacity", 50}}, std::nullopt},
    };
    for (const auto& c : cases) {
        withDescription(c.description);
        EXPECT_EQ(monitor.externalPowerConnected(), c.connected) << c.description.dump();
    }
}

// The figures worked out from one read are the figures each reader gives on its own, for a
// description, a missing one, and every kind of pmset output that stands in for it.
TEST_F(PowerReader, FiguresFromOneReadMatchTheReadersOnTheirOwn) {
    struct Case {
        std::optional<json> description;
        std::optional<bool> connected;
        std::optional<std::int64_t> percent;
    };
    // Beyond the usual cases, the rows cover a negative capacity, which gives no percentage, and a
    // description with watts of 0 but no state, which counts as disconnected. The last row has no
    // description, and both figures are absent.
    const Case descriptions[] = {
        {json{{"Current Capacity", 57}, {"Max Capacity", 100}, {"Power Source State", "AC Power"}}, true, 57},
        {json{{"Current Capacity", 3900},
              {"Max Capacity", 4200},
              {"Power Source State", "Battery Power"},
              {"AdapterDetailsWatts", 96}},
         false, 93},
        {json{{"Current Capacity", 0},
              {"Max Capacity", 100},
              {"Power Source State", "Off Line"},
              {"Power Adapter Watts", 30}},
         true, std::nullopt},
        {json{{"Current Capacity", 120}, {"Max Capacity", 100}, {"AdapterDetailsWatts", 0}}, false, 120},
        {json{{"Current Capacity", 64.7}}, std::nullopt, 64},
        {json{{"Current Capacity", -5}}, std::nullopt, std::nullopt},
        {json{{"Max Capacity", 100}, {"Power Source State", "Battery Power"}}, false, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : descriptions) {
        const std::string label = c.description ? c.description->dump() : "no description";
        EXPECT_EQ(PowerSourceMonitor::externalPowerConnectedOf(c.description), c.connected) << label;
        EXPECT_EQ(PowerSourceMonitor::currentBatteryPercentOf(c.description), c.percent) << label;

        // An empty list is how the fake expresses a missing description, so the previous row's
        // entry must go first.
        sources.descriptions.clear();
        if (c.description) sources.descriptions.push_back(*c.description);
        EXPECT_EQ(monitor.readDescription(), c.description) << label;
        EXPECT_EQ(monitor.externalPowerConnected(), c.connected) << label;
        EXPECT_EQ(monitor.currentBatteryPercent(), c.percent) << label;
    }
    EXPECT_TRUE(runner.requests.empty());  // neither figure runs pmset

    struct PmsetCase {
        platform::ProcessResult result;
        std::optional<std::string> output;
        std::optional<std::int64_t> percent;
    };
    // Output and percentage are separate results. A run that prints nothing still has an output,
    // the empty text, whereas a failing exit code leaves no output at all. The byte 0xFF never
    // occurs in valid UTF-8: that output is kept as it is, but no percentage is taken from it.
    const PmsetCase outputs[] = {
        {ScriptedProcessRunner::exited("Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t64%; "
                                       "discharging;\n"),
         "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t64%; discharging;\n", 64},
        {ScriptedProcessRunner::exited("id=123 5 85%; discharging"), "id=123 5 85%; discharging", 85},
        {ScriptedProcessRunner::exited("no percentage here 12 %"), "no percentage here 12 %", std::nullopt},
        {ScriptedProcessRunner::exited("99999999999999999999999%"), "99999999999999999999999%", std::nullopt},
        {ScriptedProcessRunner::exited("\xff 85%"), "\xff 85%", std::nullopt},
        {ScriptedProcessRunner::exited(""), "", std::nullopt},
        {ScriptedProcessRunner::exited("85%", 1), std::nullopt, std::nullopt},
        {platform::ProcessResult{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : outputs) {
        EXPECT_EQ(PowerSourceMonitor::pmsetBatteryPercentOf(c.output), c.percent) << c.result.standardOutput;
        runner.results.push_back(c.result);
        EXPECT_EQ(monitor.readPmsetOutput(), c.output) << c.result.standardOutput;
        // The result is queued a second time because the two readers run pmset separately and each
        // needs one to consume.
        runner.results.push_back(c.result);
        EXPECT_EQ(monitor.pmsetBatteryPercent(), c.percent) << c.result.standardOutput;
    }
}

TEST(PowerSourceInfoCoding, RoundTripsAndRequiresItsCoreFields) {
    controlcore::PowerSourceInfo info;
    info.batteryPercent = 77;
    info.temperature = 30.5;
    info.powerSourceState = "AC Power";
    // This local name hides the json alias declared at the top, which is why the type is written
    // out in full below.
    const auto json = info.toJson();
    // The percentage is set as well, and "batteryPercent" would come first in sorted order, so
    // this shows that the written order of the fields is kept.
    EXPECT_EQ(json.begin().key(), "isCharging");
    // An absent figure is left out of the text rather than written as null.
    EXPECT_FALSE(json.contains("voltage"));
    EXPECT_EQ(controlcore::PowerSourceInfo::fromJson(nlohmann::json::parse(json.dump())), info);
    auto broken = nlohmann::json::parse(json.dump());
    broken.erase("condition");
    EXPECT_FALSE(controlcore::PowerSourceInfo::fromJson(broken));
    // Starts again from the intact text, so that the wrong type is the only thing broken and the
    // missing condition cannot cause the refusal.
    broken = nlohmann::json::parse(json.dump());
    broken["temperature"] = "warm";
    EXPECT_FALSE(controlcore::PowerSourceInfo::fromJson(broken));
}

}  // namespace
}  // namespace quillmar::testing
