/*
 * Checks the simulated machine in process: key types, write rules, injected faults, fans, heat,
 * battery, model differences and saved state. Key accesses go from SMCKeyClient through
 * MachineConnection to SimulatedMachine::smcCall, and their effect is read back through other keys
 * or the machine's own getters. Fans, temperatures and charge move when a test calls step, so a
 * test writes its keys first and then steps. Failures come on two levels: the kernel result tells
 * whether the call went through, the firmware result whether the key accepted it.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/hwsim/SimulatedMachine.h"
#include "platform/smc/SMCConnection.h"
#include "platform/smc/SMCKeyClient.h"

namespace quillmar::platform {
namespace {

// Talks to the machine directly, without a socket, as a privileged or unprivileged peer.
class MachineConnection final : public SMCConnection {
public:
    // The right to write travels with each call and is not kept in the machine, so peers of both
    // sorts can share one machine.
    MachineConnection(SimulatedMachine& machine, bool mayWrite = true) : machine_(machine), mayWrite_(mayWrite) {}
    IOReturn callStructMethod(std::uint32_t selector, const SMCKeyData_t& input, SMCKeyData_t& output) override {
        return machine_.smcCall(selector, input, output, mayWrite_);
    }

private:
    SimulatedMachine& machine_;
    bool mayWrite_;
};

struct MachineFixture {
    explicit MachineFixture(MachineProfile profile = MachineProfile::laptop())
        : machine(std::move(profile)), connection(machine), smc(connection) {}
    // Keep this order: the connection refers to the machine and the client is built on the
    // connection, so each is created after what it uses and destroyed before it. A copied fixture
    // would hold a connection to the old machine.
    SimulatedMachine machine;
    MachineConnection connection;
    SMCKeyClient smc;

    // A key that cannot be read gives -1, so a check for 0 also proves that the key exists.
    double number(const char* key) { return smc.read(key).number().value_or(-1); }
    // Suits one-byte keys only, because the machine refuses a write whose size differs from the
    // key's. It does not tell a kernel failure from a firmware refusal.
    bool writeByte(const char* key, std::uint8_t value) { return smc.write(key, {value}).ok(); }
};

TEST(SimulatedMachine, ReportsEachKeyInTheTypeOfItsKeyStyle) {
    // Type names have four characters, so shorter ones end in a space that belongs to the
    // comparison. Key names depend on case: F0md exists in this style and F0Md in the legacy one.
    const std::map<std::string, std::string> modern = {
        {"FNum", "ui8 "}, {"F0Tg", "flt "}, {"F1Ac", "flt "}, {"F0md", "ui8 "}, {"TPMP", "flt "},
        {"TB0T", "flt "}, {"CHTE", "ui32"}, {"CHIE", "ui8 "}, {"BCLM", "ui8 "}, {"ACLC", "ui8 "},
        {"B0CT", "ui16"}, {"#KEY", "ui32"}, {"Ftst", "ui8 "}, {"PSTR", "flt "}};
    MachineProfile legacyProfile = MachineProfile::laptop();
    legacyProfile.keyStyle = SMCKeyStyle::legacy;
    const std::map<std::string, std::string> legacy = {{"F0Tg", "fpe2"}, {"F0Mx", "fpe2"}, {"F0Md", "ui8 "},
                                                       {"FS! ", "ui16"}, {"TPMP", "sp78"}, {"CH0B", "ui8 "},
                                                       {"CH0C", "ui8 "}, {"CH0J", "ui8 "}, {"CH0I", "ui8 "}};
    // The loop runs over a braced list, whose elements must all have the same type. That is why
    // the absent keys are spelled out as a vector of strings in both tuples.
    for (auto [profile, expected, absent] :
         {std::tuple{MachineProfile::laptop(), modern, std::vector<std::string>{"F0Md", "CH0B", "FS! "}},
          std::tuple{legacyProfile, legacy, std::vector<std::string>{"F0md", "CHTE", "CHIE"}}}) {
        MachineFixture fixture(profile);
        for (const auto& [key, type] : expected) {
            auto value = fixture.smc.read(key);
            EXPECT_TRUE(value.ok()) << key;
            EXPECT_EQ(value.dataType, type) << key;
        }
        for (const auto& key : absent) EXPECT_TRUE(fixture.smc.read(key).keyNotFound()) << key;
    }
}

TEST(SimulatedMachine, UnknownKeyAnswersKeyNotFoundForEveryCommand) {
    MachineFixture fixture;
    for (std::uint8_t command : {kSMCCommandReadKeyInfo, kSMCCommandReadBytes, kSMCCommandWriteBytes}) {
        SMCKeyData_t input;
        SMCKeyData_t output;
        input.key = *fourCharCode("ZZZZ");
        input.data8 = command;
        input.keyInfo.dataSize = 1;
        // The call itself succeeds although the key does not exist; the refusal is in
        // output.result. Checking the kernel result alone would take a missing key for a good
        // answer.
        EXPECT_EQ(fixture.connection.callStructMethod(kSMCUserClientSelector, input, output), kIOReturnSuccess);
        EXPECT_EQ(output.result, kSMCResultKeyNotFound) << int(command);
    }
    SMCKeyData_t input;
    SMCKeyData_t output;
    input.data8 = kSMCCommandReadKeyInfo;
    // A wrong selector fails on the other level: the call is refused as such, before any key
    // matters.
    EXPECT_EQ(fixture.connection.callStructMethod(3, input, output), kIOReturnBadArgument);
}

TEST(SimulatedMachine, FirmwareRefusesValuesOutsideAKeysRange) {
    struct Case {
        const char* key;
        std::vector<std::uint8_t> bytes;
        std::uint8_t result;
    };
    // Values are raw bytes, lowest first: 00 00 20 42 is the float 40.0, a plausible temperature
    // that is refused because the sensor cannot be written. Mode 2 is refused while 3 is accepted,
    // so the allowed modes are not one unbroken range. The accepted writes come last, and the 80
    // in BCLM is needed by the final check.
    const Case cases[] = {
        {"TPMP", {0, 0, 0x20, 0x42}, kSMCResultNotWritable},
        {"FNum", {3}, kSMCResultNotWritable},
        {"BCLM", {0}, kSMCResultBadArgument},
        {"BCLM", {101}, kSMCResultBadArgument},
        {"F0md", {2}, kSMCResultBadArgument},
        {"Ftst", {2}, kSMCResultBadArgument},
        {"F0Tg", {0, 0, 0x80, 0xBF}, kSMCResultBadArgument},  // -1.0
        {"BCLM", {80}, kSMCResultSuccess},
        {"F0md", {3}, kSMCResultSuccess},
    };
    MachineFixture fixture;
    for (const auto& c : cases) {
        auto written = fixture.smc.write(c.key, c.bytes);
        EXPECT_EQ(written.kernelResult, kIOReturnSuccess) << c.key;
        EXPECT_EQ(written.firmwareResult, c.result) << c.key << " " << int(c.bytes[0]);
    }
    // A write whose size differs from the key's is refused too.
    SMCKeyData_t input;
    SMCKeyData_t output;
    // The request is filled in by hand so that it can claim 4 bytes for a key that has one.
    input.key = *fourCharCode("BCLM");
    input.data8 = kSMCCommandWriteBytes;
    input.keyInfo.dataSize = 4;
    input.bytes[0] = 50;
    fixture.connection.callStructMethod(kSMCUserClientSelector, input, output);
    EXPECT_EQ(output.result, kSMCResultBadArgument);
    // Still 80 from the table above, so the refused 50 was not stored.
    EXPECT_EQ(fixture.number("BCLM"), 80);
}

TEST(SimulatedMachine, UnprivilegedPeersMayReadButNotWrite) {
    SimulatedMachine machine(MachineProfile::laptop());
    MachineConnection connection(machine, false);
    SMCKeyClient smc(connection);
    EXPECT_TRUE(smc.read("CHTE").ok());
    // Missing privilege is a kernel result, not a firmware one. Four bytes are written because
    // CHTE is a ui32 key, so the size cannot be the reason for the refusal.
    EXPECT_EQ(smc.write("CHTE", {1, 0, 0, 0}).kernelResult, kIOReturnNotPrivileged);
    EXPECT_FALSE(machine.chargingInhibited());
}

TEST(SimulatedMachine, InjectedFaultsFailTheChosenAccessesThenClear) {
    MachineFixture fixture;
    // The count of 2 covers writes only: the read that follows succeeds and uses none of it, the
    // next two writes fail and the third goes through. The last argument picks the level of the
    // failure, with false for the firmware result and true for the kernel result.
    ASSERT_TRUE(fixture.machine.failKey("CHTE", SimulatedMachine::KeyAccess::writes, 2, false));
    EXPECT_TRUE(fixture.smc.read("CHTE").ok()) << "reads are not affected";
    EXPECT_EQ(fixture.smc.write("CHTE", {1, 0, 0, 0}).firmwareResult, kSMCResultError);
    EXPECT_EQ(fixture.smc.write("CHTE", {1, 0, 0, 0}).firmwareResult, kSMCResultError);
    EXPECT_TRUE(fixture.smc.write("CHTE", {1, 0, 0, 0}).ok());
    EXPECT_TRUE(fixture.machine.chargingInhibited());

    // Without a count the fault does not wear off; it lasts until restoreKey below.
    ASSERT_TRUE(fixture.machine.failKey("F0Ac", SimulatedMachine::KeyAccess::reads, std::nullopt, true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fixture.smc.read("F0Ac").kernelResult, kIOReturnError);

    const double keys = fixture.number("#KEY");
    // A removed key acts like one that never existed, for reads and writes alike, and #KEY counts
    // one fewer.
    ASSERT_TRUE(fixture.machine.removeKey("BCLM"));
    EXPECT_TRUE(fixture.smc.read("BCLM").keyNotFound());
    EXPECT_TRUE(fixture.smc.write("BCLM", {80}).keyNotFound());
    EXPECT_EQ(fixture.number("#KEY"), keys - 1);
    ASSERT_TRUE(fixture.machine.restoreKey("BCLM"));
    // restoreKey ends an injected fault as well as a removal.
    ASSERT_TRUE(fixture.machine.restoreKey("F0Ac"));
    EXPECT_TRUE(fixture.smc.read("BCLM").ok());
    EXPECT_TRUE(fixture.smc.read("F0Ac").ok());
    // A fault cannot be set on a key the machine does not have, and the return value says so.
    EXPECT_FALSE(fixture.machine.failKey("QQQQ", SimulatedMachine::KeyAccess::all, 1, false));
}

TEST(SimulatedMachine, ManualModeNeedsTheFanTestLockWhereTheFirmwareAsksForIt) {
    MachineProfile profile = MachineProfile::laptop();
    // With this flag the same write to F0md is refused at first and accepted once Ftst holds 1, so
    // the unlock has to come before manual mode.
    profile.fanTestUnlockRequired = true;
    MachineFixture fixture(profile);
    EXPECT_FALSE(fixture.writeByte("F0md", 1));
    EXPECT_TRUE(fixture.writeByte("Ftst", 1));
    EXPECT_TRUE(fixture.writeByte("F0md", 1));
    EXPECT_EQ(fixture.number("F0md"), 1);
}

TEST(SimulatedMachine, FanInManualModeReachesItsTargetAndReturnsToTheCurve) {
    MachineFixture fixture;
    ASSERT_TRUE(fixture.writeByte("F1md", 1));
    ASSERT_TRUE(fixture.smc.writeNumber("F1Tg", 3000).ok());
    fixture.machine.step(2);
    EXPECT_LT(fixture.number("F1Ac"), 3000) << "the fan ramps, it does not jump";
    // The target is met exactly, so the ramp stops at 3000 and does not swing past it.
    fixture.machine.step(10);
    EXPECT_DOUBLE_EQ(fixture.number("F1Ac"), 3000);
    EXPECT_DOUBLE_EQ(fixture.number("F1Tg"), 3000);
    EXPECT_DOUBLE_EQ(fixture.number("F0Ac"), 0) << "the other fan stays on the curve";

    ASSERT_TRUE(fixture.writeByte("F1md", 0));
    fixture.machine.step(20);
    EXPECT_DOUBLE_EQ(fixture.number("F1Ac"), fixture.machine.fan(1).automaticTarget());
    // Back in automatic mode F1Tg reads the curve's target, not the 3000 written earlier: the key
    // shows what the fan is following now.
    EXPECT_DOUBLE_EQ(fixture.number("F1Tg"), fixture.machine.fan(1).automaticTarget());
}

TEST(SimulatedMachine, TemperaturesRiseUnderLoadAndFallWithMoreAirflow) {
    MachineFixture fixture;
    const double idle = fixture.number("TPMP");
    fixture.machine.setCPULoad(1.0);
    fixture.machine.step(120);
    const double loaded = fixture.number("TPMP");
    EXPECT_GT(loaded, idle + 15);
    EXPECT_GT(fixture.number("F0Ac"), 1200) << "the automatic curve answers the heat";
    EXPECT_GT(fixture.number("PCPC"), 25);

    // The load stays at 1.0, so the fall in temperature checked below can only come from the
    // faster fans. Both fans are put in manual mode, as the curve would otherwise go on choosing
    // their speed.
    for (const char* key : {"F0md", "F1md"}) ASSERT_TRUE(fixture.writeByte(key, 1));
    for (const char* key : {"F0Tg", "F1Tg"}) ASSERT_TRUE(fixture.smc.writeNumber(key, 5779).ok());
    fixture.machine.step(120);
    EXPECT_LT(fixture.number("TPMP"), loaded - 3);
    EXPECT_GT(fixture.number("TG0D"), idle);
}

TEST(SimulatedMachine, BatteryStopsAtTheLimitKeyAndDrainsWithAdapterDischarge) {
    MachineFixture fixture;
    fixture.machine.setBatteryPercent(70);
    ASSERT_TRUE(fixture.writeByte("BCLM", 75));
    // The step is long enough to charge from 70 to the limit of 75, where charging must stop and
    // not overshoot. The machine then reports AC power without charging.
    fixture.machine.step(3600);
    EXPECT_NEAR(fixture.machine.battery()->percent(), 75, 1e-9);
    auto description = fixture.machine.powerSourceDescriptions()[0];
    EXPECT_EQ(description["Current Capacity"], 75);
    EXPECT_EQ(description["Is Charging"], false);
    EXPECT_EQ(description["Power Source State"], "AC Power");

    // Discharging through CHIE drains the battery although the adapter is plugged in. The power
    // source changes to battery and the adapter current reads 0, while the adapter's 96 watts are
    // still listed.
    ASSERT_TRUE(fixture.writeByte("CHIE", 0x08));
    fixture.machine.step(600);
    EXPECT_LT(fixture.machine.battery()->percent(), 74);
    // The description is a copy taken earlier, so it has to be fetched again after the step.
    description = fixture.machine.powerSourceDescriptions()[0];
    EXPECT_EQ(description["Power Source State"], "Battery Power");
    EXPECT_EQ(description["AdapterDetailsWatts"], 96) << "the adapter is still plugged in";
    EXPECT_EQ(fixture.number("ACID"), 0);

    // CHIE is cleared first, since the battery would otherwise go on draining. The charge is now
    // below the limit of 75 and would rise again, so only CHTE can be what holds it. The adapter
    // current above 0 shows that the adapter is back in use.
    ASSERT_TRUE(fixture.writeByte("CHIE", 0));
    ASSERT_TRUE(fixture.smc.write("CHTE", {1, 0, 0, 0}).ok());
    const double held = fixture.machine.battery()->percent();
    fixture.machine.step(600);
    EXPECT_DOUBLE_EQ(fixture.machine.battery()->percent(), held);
    EXPECT_GT(fixture.number("ACID"), 0);
}

TEST(SimulatedMachine, LegacyChargingKeysInhibitAndDischarge) {
    MachineProfile profile = MachineProfile::laptop();
    profile.keyStyle = SMCKeyStyle::legacy;
    MachineFixture fixture(profile);
    fixture.machine.setBatteryPercent(50);
    ASSERT_TRUE(fixture.writeByte("CH0C", 0x02));
    EXPECT_TRUE(fixture.machine.chargingInhibited());
    fixture.machine.step(60);
    EXPECT_DOUBLE_EQ(fixture.machine.battery()->percent(), 50);
    // CH0C is still set here. Inhibiting stops charging but does not prevent a discharge, so the
    // level may fall below 50.
    ASSERT_TRUE(fixture.writeByte("CH0J", 0x01));
    EXPECT_TRUE(fixture.machine.adapterDischargeEnabled());
    fixture.machine.step(60);
    EXPECT_LT(fixture.machine.battery()->percent(), 50);
}

TEST(SimulatedMachine, DesktopAndFanlessModelsOnlyHaveTheirOwnHardware) {
    MachineFixture desktop(MachineProfile::desktop());
    EXPECT_EQ(desktop.number("FNum"), 1);
    // F1Ac belongs in this list because the desktop has a single fan, numbered 0. The other keys
    // concern the battery, charging or the adapter light, and none of them may answer with a
    // made-up value.
    for (const char* key : {"TB0T", "CHTE", "CHIE", "BCLM", "ACLC", "F1Ac"}) {
        EXPECT_TRUE(desktop.smc.read(key).keyNotFound()) << key;
    }
    EXPECT_TRUE(desktop.machine.powerSourceDescriptions().empty());
    EXPECT_FALSE(desktop.machine.batteryRegistryProperties());
    EXPECT_FALSE(desktop.machine.setBatteryPercent(50));

    MachineFixture fanless(MachineProfile::fanless());
    // The fan count is present and reads 0, while the keys of the fans themselves are missing.
    EXPECT_EQ(fanless.number("FNum"), 0);
    for (const char* key : {"F0Ac", "F0md", "Ftst"}) EXPECT_TRUE(fanless.smc.read(key).keyNotFound()) << key;
    fanless.machine.setCPULoad(1);
    fanless.machine.step(300);
    EXPECT_GT(fanless.number("TPMP"), 60) << "no fan: only the passive path cools it";
}

TEST(SimulatedMachine, SavedStateComesBackAndDamagedEntriesAreSkipped) {
    SimulatedMachine first(MachineProfile::laptop());
    first.setBatteryPercent(42.5);
    first.setAdapterConnected(false);
    first.setCPULoad(0.6);
    first.setSleepDisabled(true);
    first.pinBatteryTemperature(38);

    // The second machine starts from the defaults, so the values checked below can only have come
    // from the saved state.
    SimulatedMachine second(MachineProfile::laptop());
    second.restoreState(first.savedState());
    EXPECT_DOUBLE_EQ(second.battery()->percent(), 42.5);
    EXPECT_FALSE(second.adapterConnected());
    EXPECT_DOUBLE_EQ(second.cpuLoad(), 0.6);
    EXPECT_TRUE(second.sleepDisabled());
    EXPECT_EQ(second.battery()->pinnedTemperature(), 38);

    SimulatedMachine third(MachineProfile::laptop());
    // Entries are judged one by one, so the damaged ones do not keep the good one from being
    // applied. A load of 7 is cut to 1.0 here, whereas the set_load command refuses a value beyond
    // its range.
    third.restoreState({{"battery_percent", "lots"}, {"cpu_load", 7}, {"adapter_connected", false}});
    EXPECT_DOUBLE_EQ(third.battery()->percent(), 80) << "a damaged value keeps the default";
    EXPECT_DOUBLE_EQ(third.cpuLoad(), 1.0) << "values are held to their range";
    EXPECT_FALSE(third.adapterConnected());
}

}  // namespace
}  // namespace quillmar::platform
