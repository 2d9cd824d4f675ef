#include <gtest/gtest.h>

#include <fstream>

#include "platform/smc/SMCKeyClient.h"
#include "platform/smc/SysfsSMCService.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::FakeSysfs;

// A machine's sysfs below a private host root, and its SMC opened over it; the record of what
// was found beside it.
class SysfsSMC : public ::testing::Test {
protected:
    static std::unique_ptr<SMCConnection> open(SysfsSMCService& service) {
        auto result = service.open();
        EXPECT_EQ(result.status, SMCService::OpenStatus::opened) << result.error;
        return std::move(result.connection);
    }
    std::unique_ptr<SMCConnection> open() { return open(service); }
    static std::optional<double> number(SMCConnection& connection, const char* key) {
        return SMCKeyClient(connection).read(key).number();
    }
    static bool written(SMCConnection& connection, const char* key, double value) {
        return SMCKeyClient(connection).writeNumber(key, value).ok();
    }
    static bool missing(SMCConnection& connection, const char* key) {
        return SMCKeyClient(connection).read(key).keyNotFound();
    }

    testing::TempDir root;
    FakeSysfs sysfs{root / "sys"};
    std::filesystem::path record = root / "Library/Application Support/Quillmar/sysfs-vanilla.json";
    SysfsSMCService service{sysfs, record};
};

TEST_F(SysfsSMC, MacUnderLinuxAnswersFansAndNamedSensorsFromApplesmc) {
    sysfs.addApplesmc(2);
    auto smc = open();

    EXPECT_EQ(number(*smc, "FNum"), 2);
    EXPECT_EQ(number(*smc, "F1Ac"), 1800);
    EXPECT_EQ(number(*smc, "F0Mn"), 1200);
    EXPECT_EQ(number(*smc, "F0Mx"), 6000);
    EXPECT_EQ(number(*smc, "F0md"), 0);
    EXPECT_EQ(number(*smc, "TC0P"), 52);
    EXPECT_EQ(number(*smc, "TB0T"), 31.5);
    for (const char* absent : {"F2Ac", "Ftst", "BCLM", "CHTE", "F0Md"}) EXPECT_TRUE(missing(*smc, absent)) << absent;

    ASSERT_TRUE(written(*smc, "F1md", 1));
    ASSERT_TRUE(written(*smc, "F1Tg", 3000));
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_manual"), "1");
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_output"), "3000");
    EXPECT_EQ(number(*smc, "F1Tg"), 3000);
    ASSERT_TRUE(written(*smc, "F1md", 0));
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_manual"), "0");
    EXPECT_FALSE(written(*smc, "F0Ac", 2000)) << "the kernel offers no write of a fan's speed reading";
}

TEST_F(SysfsSMC, WritesOutsideTheKernelsRangeNeverReachTheAttribute) {
    sysfs.addApplesmc(1);
    sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    for (double rpm : {1199.0, 6001.0, -1.0}) EXPECT_FALSE(written(*smc, "F0Tg", rpm)) << rpm;
    for (double percent : {0.0, 101.0}) EXPECT_FALSE(written(*smc, "BCLM", percent)) << percent;
    EXPECT_FALSE(written(*smc, "F0md", 2));
    EXPECT_TRUE(sysfs.writes().empty());
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_output"), "1200");
}

TEST_F(SysfsSMC, RefusedOrClampedWritesAreRefusedNotApplied) {
    sysfs.addApplesmc(1);
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    sysfs.refuseWrites(FakeSysfs::kApplesmc, "fan1_manual", EIO);
    EXPECT_FALSE(written(*smc, "F0md", 1));
    // The driver keeps the fan below what its maximum says.
    sysfs.clamps(FakeSysfs::kApplesmc, "fan1_output", 1200, 4000);
    EXPECT_FALSE(written(*smc, "F0Tg", 5000));
    EXPECT_TRUE(written(*smc, "F0Tg", 3500));
    // The end threshold below the start threshold, which this firmware refuses.
    sysfs.refuseWrites(battery, "charge_control_end_threshold", EINVAL);
    EXPECT_FALSE(written(*smc, "BCLM", 60));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
}

TEST_F(SysfsSMC, PwmFanIsDrivenThroughItsEnableAndDutyCycle) {
    const auto hwmon = sysfs.addPwmFan("hwmon2", 5000);
    auto smc = open();

    EXPECT_EQ(number(*smc, "FNum"), 1);
    EXPECT_EQ(number(*smc, "F0Ac"), 2300);
    EXPECT_EQ(number(*smc, "F0Mx"), 5000);
    EXPECT_TRUE(missing(*smc, "F0Mn"));
    EXPECT_EQ(number(*smc, "F0md"), 0);
    EXPECT_EQ(number(*smc, "TC0P"), 47);

    ASSERT_TRUE(written(*smc, "F0md", 1));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    ASSERT_TRUE(written(*smc, "F0Tg", 2500));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1"), "128");
    EXPECT_FALSE(written(*smc, "F0Tg", 5001));
    ASSERT_TRUE(written(*smc, "F0md", 0));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2") << "automatic as found";
}

TEST_F(SysfsSMC, PwmFanWithoutAReportedMaximumTakesNoSpeed) {
    const auto hwmon = sysfs.addPwmFan("hwmon0", std::nullopt);
    auto smc = open();

    EXPECT_TRUE(missing(*smc, "F0Mx"));
    ASSERT_TRUE(written(*smc, "F0md", 1));
    EXPECT_FALSE(written(*smc, "F0Tg", 2000));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1"), "96");
}

TEST_F(SysfsSMC, BatteryThresholdIsTheChargeLimit) {
    const auto battery = sysfs.addBattery("BAT1", 100, 0);
    auto smc = open();

    EXPECT_EQ(number(*smc, "BCLM"), 100);
    EXPECT_TRUE(missing(*smc, "FNum"));
    ASSERT_TRUE(written(*smc, "BCLM", 80));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
}

TEST_F(SysfsSMC, MachineWithoutAnyInterfaceHasNoSMC) {
    sysfs.attribute("class/hwmon", ".keep", "");
    const auto other = sysfs.classDevice("hwmon", "hwmon0", "virtual/nvme/hwmon0");
    sysfs.attribute(other, "name", "nvme");
    sysfs.attribute(other, "temp1_input", "38000");
    // A battery without thresholds gives no charge limit.
    const auto battery = sysfs.classDevice("power_supply", "BAT0", "platform/acpi/BAT0");
    sysfs.attribute(battery, "type", "Battery");

    EXPECT_FALSE(service.available());
    EXPECT_EQ(service.open().status, SMCService::OpenStatus::serviceNotFound);
}

TEST_F(SysfsSMC, LinksInsideTheTreeAreNotFollowedAndNamesAreMatched) {
    sysfs.addApplesmc(1);
    const auto outside = root.write("elsewhere/target", "0\n");
    // A planted attribute link and a planted class entry whose name is no hwmon's.
    std::filesystem::remove(sysfs.root() / FakeSysfs::kApplesmc / "fan1_manual");
    std::filesystem::create_symlink(outside, sysfs.root() / FakeSysfs::kApplesmc / "fan1_manual");
    const auto planted = sysfs.classDevice("hwmon", "planted", "platform/planted/hwmon");
    sysfs.attribute(planted, "name", "coretemp");
    sysfs.attribute(planted, "temp1_input", "99000");
    sysfs.attribute(FakeSysfs::kApplesmc, "temp1_label", "TA0P");
    auto smc = open();

    EXPECT_FALSE(number(*smc, "F0md").has_value());
    EXPECT_FALSE(written(*smc, "F0md", 1));
    EXPECT_EQ(root.read("elsewhere/target"), "0\n");
    EXPECT_TRUE(missing(*smc, "TC0P")) << "the planted entry's sensor";
    EXPECT_EQ(number(*smc, "TA0P"), 52);
}

// What the machine had, handed back on stop and after a run that ended without doing so.
using SysfsVanilla = SysfsSMC;

TEST_F(SysfsVanilla, StopPutsModesAndThresholdsBackAndDropsTheRecord) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    sysfs.attribute(hwmon, "pwm1_enable", "5");  // a driver's own automatic mode
    sysfs.accepts(hwmon, "pwm1_enable", {"0", "1", "2", "5"});
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    ASSERT_TRUE(written(*smc, "F0md", 1));
    ASSERT_TRUE(std::filesystem::exists(record)) << "recorded before the first write";
    ASSERT_TRUE(written(*smc, "F0Tg", 2000));
    sysfs.range(battery, "charge_control_start_threshold", 0, 99);
    ASSERT_TRUE(written(*smc, "BCLM", 60));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "60");

    ASSERT_TRUE(written(*smc, "F0md", 0));
    ASSERT_TRUE(written(*smc, "BCLM", 100));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "5");
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs.value(battery, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(SysfsVanilla, NextStartPutsBackWhatTheEndedRunFound) {
    sysfs.addApplesmc(1);
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    {
        SysfsSMCService crashed(sysfs, record);
        auto smc = open(crashed);
        ASSERT_TRUE(written(*smc, "F0md", 1));
        ASSERT_TRUE(written(*smc, "BCLM", 55));
    }
    ASSERT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_manual"), "1");

    SysfsSMCService next(sysfs, record);
    ASSERT_TRUE(next.available());
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_manual"), "0");
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80") << "as the first run found it, not 55";
    EXPECT_EQ(sysfs.value(battery, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(SysfsVanilla, FanFoundManualIsHandedBackAutomatic) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    sysfs.attribute(hwmon, "pwm1_enable", "1");
    auto smc = open();

    ASSERT_TRUE(written(*smc, "F0md", 0));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2");
    EXPECT_TRUE(service.restoreVanilla());
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2");
}

TEST_F(SysfsVanilla, NothingIsWrittenWhenTheRecordCannotBeKept) {
    sysfs.addApplesmc(1);
    root.write("blocked", "a file where the record's folder belongs");
    SysfsSMCService blocked(sysfs, root / "blocked" / "sysfs-vanilla.json");
    auto smc = open(blocked);

    EXPECT_FALSE(written(*smc, "F0md", 1));
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_manual"), "0");
    EXPECT_TRUE(sysfs.writes().empty());
}

TEST_F(SysfsVanilla, RestoreThatTheKernelRefusesIsReportedAndTheRecordKept) {
    sysfs.addApplesmc(1);
    {
        SysfsSMCService crashed(sysfs, record);
        auto smc = open(crashed);
        ASSERT_TRUE(written(*smc, "F0md", 1));
    }
    sysfs.refuseWrites(FakeSysfs::kApplesmc, "fan1_manual", EIO);
    SysfsSMCService next(sysfs, record);
    EXPECT_FALSE(next.restoreVanilla());
    EXPECT_TRUE(std::filesystem::exists(record));
}

using SysfsCharging = SysfsSMC;

TEST_F(SysfsCharging, ChargeBehaviourHoldsChargingAndLetsTheAdapterGo) {
    const auto battery = sysfs.addBattery("BAT0", 90, 0);
    sysfs.choices(battery, "charge_behaviour", {"auto", "inhibit-charge", "force-discharge"}, "auto");
    auto smc = open();

    EXPECT_EQ(number(*smc, "CH0B"), 0);
    ASSERT_TRUE(written(*smc, "CH0B", 2));
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "auto [inhibit-charge] force-discharge");
    EXPECT_EQ(number(*smc, "CH0B"), 2);
    ASSERT_TRUE(written(*smc, "CH0I", 1));
    EXPECT_EQ(number(*smc, "CH0I"), 1);
    EXPECT_FALSE(written(*smc, "CH0B", 1));

    ASSERT_TRUE(written(*smc, "CH0B", 0));
    ASSERT_TRUE(written(*smc, "CH0I", 0));
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "[auto] inhibit-charge force-discharge");
    EXPECT_FALSE(std::filesystem::exists(record)) << "everything is back as found";
}

TEST_F(SysfsCharging, WithoutChargeBehaviourChargingIsNeverHeld) {
    sysfs.addBattery("BAT0", 90, 0);
    auto smc = open();

    EXPECT_EQ(number(*smc, "CH0B"), 0);
    EXPECT_TRUE(written(*smc, "CH0B", 0));
    EXPECT_FALSE(written(*smc, "CH0B", 2));
    EXPECT_TRUE(SMCKeyClient(*smc).read("CH0I").keyNotFound());
}

TEST_F(SysfsCharging, NextStartPutsTheFoundBehaviourBack) {
    const auto battery = sysfs.addBattery("BAT0", 90, 0);
    sysfs.choices(battery, "charge_behaviour", {"auto", "inhibit-charge"}, "auto");
    {
        auto smc = open();
        ASSERT_TRUE(written(*smc, "CH0B", 2));
        EXPECT_TRUE(SMCKeyClient(*smc).read("CH0I").keyNotFound()) << "the battery offers no forced discharge";
    }
    SysfsSMCService next(sysfs, record);
    ASSERT_TRUE(next.available());
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "[auto] inhibit-charge");
}

}  // namespace
}  // namespace quillmar::platform

namespace quillmar::platform {
namespace {

TEST_F(SysfsVanilla, RecordOfAFolderNowAnotherDevicesIsNotWrittenThere) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    sysfs.attribute(hwmon, "pwm1_enable", "5");
    sysfs.accepts(hwmon, "pwm1_enable", {"0", "1", "2", "5"});
    {
        SysfsSMCService ended(sysfs, record);
        auto smc = open(ended);
        ASSERT_TRUE(written(*smc, "F0md", 1));
    }
    // Renumbered since: the folder is now another driver's fan, held by its own program.
    sysfs.attribute(hwmon, "name", "other_ec");

    SysfsSMCService next(sysfs, record);
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace quillmar::platform

namespace quillmar::platform {
namespace {

TEST_F(SysfsVanilla, StartWithoutARecordLeavesAFanAnotherProgramHoldsAlone) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    sysfs.attribute(hwmon, "pwm1_enable", "1");

    ASSERT_TRUE(service.available());
    EXPECT_TRUE(service.restoreVanilla());
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    EXPECT_TRUE(sysfs.writes().empty());
}

}  // namespace
}  // namespace quillmar::platform
