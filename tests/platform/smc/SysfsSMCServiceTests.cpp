/*
 * Exercises an SMC served from Linux sysfs files: reads and writes of SMC keys become reads and
 * writes of fan, sensor and battery attributes in a fake tree. Tests write through a key, then
 * look at the attribute and at the log of writes. Before the first change the service records what
 * it found; handing back, through the automatic and full-charge values or on the next start, uses
 * that record and then drops it. Tests of a run that ended early open a second service over the
 * same tree and record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "platform/power/SysfsPowerSources.h"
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
    // Takes any service, so tests with several machines or several programs can open each one. The
    // status is checked here, and the connection is moved out of the result for the caller to own.
    static std::unique_ptr<SMCConnection> open(SysfsSMCService& service) {
        auto result = service.open();
        EXPECT_EQ(result.status, SMCService::OpenStatus::opened) << result.error;
        return std::move(result.connection);
    }
    std::unique_ptr<SMCConnection> open() { return open(service); }
    // Builds a new client for each call. An empty result covers every failure, from an absent key
    // to an attribute that cannot be read.
    static std::optional<double> number(SMCConnection& connection, const char* key) {
        return SMCKeyClient(connection).read(key).number();
    }
    static bool written(SMCConnection& connection, const char* key, double value) {
        return SMCKeyClient(connection).writeNumber(key, value).ok();
    }
    // Narrower than an empty number(): the key must be reported as not existing, not merely as
    // unreadable.
    static bool missing(SMCConnection& connection, const char* key) {
        return SMCKeyClient(connection).read(key).keyNotFound();
    }

    // Order matters: the tree and the record path are built from the root, and the service from
    // both.
    testing::TempDir root;
    FakeSysfs sysfs{root / "sys"};
    std::filesystem::path record = root / "Library/Application Support/Quillmar/sysfs-vanilla.json";
    SysfsSMCService service{sysfs, record};
};

TEST_F(SysfsSMC, MacUnderLinuxAnswersFansAndNamedSensorsFromApplesmc) {
    sysfs.addApplesmc(2);
    auto smc = open();

    EXPECT_EQ(number(*smc, "FNum"), 2);
    // Keys count fans from 0 and the attributes from 1, so "F1Ac" is the speed of "fan2".
    EXPECT_EQ(number(*smc, "F1Ac"), 1800);
    EXPECT_EQ(number(*smc, "F0Mn"), 1200);
    EXPECT_EQ(number(*smc, "F0Mx"), 6000);
    EXPECT_EQ(number(*smc, "F0md"), 0);
    EXPECT_EQ(number(*smc, "TC0P"), 52);
    EXPECT_EQ(number(*smc, "TPMP"), 52) << "the processor under the key the sensor pass reads";
    EXPECT_EQ(number(*smc, "TB0T"), 31.5);
    // Capital letters matter: "F0md" is served while "F0Md" is not. "BCLM" is absent because this
    // machine has no battery.
    for (const char* absent : {"F2Ac", "Ftst", "BCLM", "CHTE", "F0Md"}) EXPECT_TRUE(missing(*smc, absent)) << absent;

    ASSERT_TRUE(written(*smc, "F1md", 1));
    ASSERT_TRUE(written(*smc, "F1Tg", 3000));
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_manual"), "1");
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_output"), "3000");
    EXPECT_EQ(number(*smc, "F1Tg"), 3000);
    // Writing mode 0 gives the fan back to automatic control, which clears its manual flag.
    ASSERT_TRUE(written(*smc, "F1md", 0));
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_manual"), "0");
    EXPECT_FALSE(written(*smc, "F0Ac", 2000)) << "the kernel offers no write of a fan's speed reading";
}

TEST_F(SysfsSMC, WritesOutsideTheKernelsRangeNeverReachTheAttribute) {
    sysfs.addApplesmc(1);
    sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    // The fan's range is 1200 to 6000, so the first two speeds miss it by one on either side. They
    // must be turned away before the kernel sees them.
    for (double rpm : {1199.0, 6001.0, -1.0}) EXPECT_FALSE(written(*smc, "F0Tg", rpm)) << rpm;
    for (double percent : {0.0, 101.0}) EXPECT_FALSE(written(*smc, "BCLM", percent)) << percent;
    EXPECT_FALSE(written(*smc, "F0md", 2));
    // The log is the real proof: an unchanged value alone could also come from a write that was
    // undone.
    EXPECT_TRUE(sysfs.writes().empty());
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan1_output"), "1200");
}

TEST_F(SysfsSMC, RefusedWritesAreRefusedAndClampedOnesShowWhatTheDriverDid) {
    sysfs.addApplesmc(1);
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    // From here on the fake tree answers writes to this attribute with EIO, as a driver would.
    sysfs.refuseWrites(FakeSysfs::kApplesmc, "fan1_manual", EIO);
    EXPECT_FALSE(written(*smc, "F0md", 1));
    // The reason is kept under the key that was written, where a caller can ask for it after the
    // write has failed.
    ASSERT_TRUE(service.writeRefusal("F0md"));
    EXPECT_EQ(service.writeRefusal("F0md")->error, EIO);
    // The driver keeps the fan below what its maximum says: taken, and the read-back shows it.
    sysfs.clamps(FakeSysfs::kApplesmc, "fan1_output", 1200, 4000);
    // The service allows 5000, since the fan's maximum is 6000, and the driver cuts it to 4000.
    // That counts as a success; only reading the target back shows the difference.
    EXPECT_TRUE(written(*smc, "F0Tg", 5000));
    EXPECT_EQ(number(*smc, "F0Tg"), 4000);
    EXPECT_TRUE(written(*smc, "F0Tg", 3500));
    // The end threshold below the start threshold, which this firmware refuses.
    sysfs.refuseWrites(battery, "charge_control_end_threshold", EINVAL);
    // The end threshold is the write that fails here, and it must keep its 80.
    EXPECT_FALSE(written(*smc, "BCLM", 60));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
}

// A fan with only a duty cycle has its speeds scaled from its maximum, where 255 is full speed.
TEST_F(SysfsSMC, PwmFanIsDrivenThroughItsEnableAndDutyCycle) {
    const auto hwmon = sysfs.addPwmFan("hwmon2", 5000);
    auto smc = open();

    EXPECT_EQ(number(*smc, "FNum"), 1);
    EXPECT_EQ(number(*smc, "F0Ac"), 2300);
    EXPECT_EQ(number(*smc, "F0Mx"), 5000);
    // Without a minimum from the driver, a fifth of the maximum is used: 5000 / 5 = 1000.
    EXPECT_EQ(number(*smc, "F0Mn"), 1000);
    EXPECT_EQ(number(*smc, "F0md"), 0);
    EXPECT_EQ(number(*smc, "TPMP"), 47);

    ASSERT_TRUE(written(*smc, "F0md", 1));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    ASSERT_TRUE(written(*smc, "F0Tg", 2500));
    // 2500 / 5000 * 255 = 127.5, rounded to 128.
    EXPECT_EQ(sysfs.value(hwmon, "pwm1"), "128");
    EXPECT_FALSE(written(*smc, "F0Tg", 5001));
    ASSERT_TRUE(written(*smc, "F0md", 0));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2") << "automatic as found";
}

// The maximum must be positive, or 5000 is assumed; the minimum must be above 0 and not above the
// maximum, or a fifth of the maximum is used. For "3000" and "6000" that gives 3000 / 5 = 600.
TEST_F(SysfsSMC, PwmFanRangeIsSoundWhateverItsDriverReports) {
    struct Case {
        std::optional<std::string> maximum, minimum;  // fan1_max, fan1_min as the driver gives them
        long long rangeMin, rangeMax;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1000, 5000},  // most hwmon drivers: a nominal scale
        {"0", std::nullopt, 1000, 5000},
        {"-1", "0", 1000, 5000},
        {"4000", "800", 800, 4000},
        {"3000", "6000", 600, 3000},  // a minimum above the maximum is not believed
        {"3000", "0", 600, 3000},     // nor one that would let the fan stop
    };
    // Each case gets a tree and a service of its own, so neither values nor writes carry over.
    for (const auto& c : cases) {
        testing::TempDir caseRoot;
        FakeSysfs tree{caseRoot / "sys"};
        // Without a maximum given here, the attribute appears only if the case adds it below.
        const auto hwmon = tree.addPwmFan("hwmon0", std::nullopt);
        if (c.maximum) tree.attribute(hwmon, "fan1_max", *c.maximum);
        if (c.minimum) tree.attribute(hwmon, "fan1_min", *c.minimum);
        SysfsSMCService kernel(tree);
        auto smc = open(kernel);
        const std::string label = c.maximum.value_or("none") + "/" + c.minimum.value_or("none");

        EXPECT_EQ(number(*smc, "F0Mn"), c.rangeMin) << label;
        EXPECT_EQ(number(*smc, "F0Mx"), c.rangeMax) << label;
        ASSERT_TRUE(written(*smc, "F0md", 1)) << label;
        // One step outside either end must be refused, while both ends themselves are taken.
        EXPECT_FALSE(written(*smc, "F0Tg", c.rangeMin - 1)) << label;
        EXPECT_FALSE(written(*smc, "F0Tg", c.rangeMax + 1)) << label;
        ASSERT_TRUE(written(*smc, "F0Tg", c.rangeMax)) << label;
        EXPECT_EQ(tree.value(hwmon, "pwm1"), "255") << label;
        ASSERT_TRUE(written(*smc, "F0Tg", c.rangeMin)) << label;
        // In every row the minimum is a fifth of the maximum, so the duty cycle is the same: 800 /
        // 4000 * 255 = 51.
        EXPECT_EQ(tree.value(hwmon, "pwm1"), "51") << label << ": turning, never stopped";
        // The target is read back from the duty cycle, not remembered: 51 * 4000 / 255 = 800.
        EXPECT_EQ(number(*smc, "F0Tg"), std::round(51.0 * c.rangeMax / 255.0)) << label;
        for (const auto& write : tree.writes()) {
            // Logged writes read "path=value". Including the "=" in the prefix keeps "pwm1_enable"
            // out of this check.
            if (!write.starts_with((hwmon / "pwm1=").string())) continue;
            const auto duty = sysfsInteger(write.substr(write.find('=') + 1));
            EXPECT_TRUE(duty && *duty >= 0 && *duty <= 255) << label << ": " << write;
        }
    }
}

// The kernel refuses a start threshold above the end one, so each move of the limit writes the
// pair in the order that never crosses them.
TEST_F(SysfsSMC, ChargeLimitMovesBothThresholdsWithoutCrossingThem) {
    struct Case {
        long long foundEnd, foundStart;
        std::vector<double> limits;           // set one after the other
        std::vector<std::string> lastWrites;  // of the last limit, in order
        std::string end, start;
    };
    const std::string kEnd = "charge_control_end_threshold", kStart = "charge_control_start_threshold";
    // The found distance between the thresholds is kept when the limit goes below the found end:
    // from 80/70, limit 60 needs start 50, written first because end 60 under start 70 would be
    // refused. Going from 60 up to 75 moves the end first. A start never goes below 0, nor above
    // the found one, so limit 90 leaves it at 70. Limit 100 hands back the found pair.
    const Case cases[] = {
        {80, 70, {60}, {kStart + "=50", kEnd + "=60"}, "60", "50"},
        {80, 70, {75}, {kStart + "=65", kEnd + "=75"}, "75", "65"},
        {80, 70, {90}, {kEnd + "=90"}, "90", "70"},
        {80, 70, {60, 75}, {kEnd + "=75", kStart + "=65"}, "75", "65"},
        {80, 70, {5}, {kStart + "=0", kEnd + "=5"}, "5", "0"},
        {100, 0, {80}, {kEnd + "=80"}, "80", "0"},
        {100, 95, {80}, {kStart + "=75", kEnd + "=80"}, "80", "75"},
        {80, 70, {50, 100}, {kEnd + "=80", kStart + "=70"}, "80", "70"},
    };
    for (const auto& c : cases) {
        testing::TempDir caseRoot;
        FakeSysfs tree{caseRoot / "sys"};
        const auto battery = tree.addBattery("BAT0", c.foundEnd, c.foundStart);
        SysfsSMCService kernel(tree);
        auto smc = open(kernel);
        std::string label = std::to_string(c.foundEnd) + "/" + std::to_string(c.foundStart) + " to";
        std::size_t before = 0;
        for (double limit : c.limits) {
            label += " " + std::to_string(static_cast<int>(limit));
            // Taken anew before every limit, so after the loop it marks where the writes of the
            // last one begin.
            before = tree.writes().size();
            ASSERT_TRUE(written(*smc, "BCLM", limit)) << label;
        }
        std::vector<std::string> last;
        const auto writes = tree.writes();
        // Cuts the battery's folder and the slash after it, leaving "attribute=value" to compare
        // in order.
        for (std::size_t i = before; i < writes.size(); ++i)
            last.push_back(writes[i].substr(battery.string().size() + 1));
        EXPECT_EQ(last, c.lastWrites) << label;
        EXPECT_EQ(tree.value(battery, kEnd), c.end) << label;
        EXPECT_EQ(tree.value(battery, kStart), c.start) << label;
        // The key reads the end threshold actually in force, which after limit 100 is the found 80
        // and not 100.
        EXPECT_EQ(number(*smc, "BCLM"), std::stod(c.end)) << label;
    }
}

// The battery is found as "BAT1" as well, and its end threshold serves as the limit in both
// directions.
TEST_F(SysfsSMC, BatteryThresholdIsTheChargeLimit) {
    const auto battery = sysfs.addBattery("BAT1", 100, 0);
    auto smc = open();

    EXPECT_EQ(number(*smc, "BCLM"), 100);
    // Zero fans is an answer, not a missing key, so a caller can count without treating it as an
    // error.
    EXPECT_EQ(number(*smc, "FNum"), 0) << "a machine without fans counts none";
    ASSERT_TRUE(written(*smc, "BCLM", 80));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
}

TEST_F(SysfsSMC, ChargeKeysAndPowerSourcesShareOneBattery) {
    // A peripheral's battery listed first, and the machine's own under a name that is no "BAT".
    const auto mouse = sysfs.addPeripheralBattery("hidpp_battery_0", 12);
    // The mouse gets a threshold too, so it must be passed over for being a peripheral and not for
    // lacking the attribute.
    sysfs.attribute(mouse, "charge_control_end_threshold", "90");
    const auto own = sysfs.classDevice("power_supply", "macsmc-battery", "platform/macsmc/macsmc-battery");
    sysfs.attribute(own, "type", "Battery");
    sysfs.attribute(own, "capacity", "77");
    sysfs.attribute(own, "charge_control_end_threshold", "100");
    auto smc = open();

    ASSERT_TRUE(written(*smc, "BCLM", 80));
    EXPECT_EQ(sysfs.value(own, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs.value(mouse, "charge_control_end_threshold"), "90");
    // The battery whose limit was set must be the one whose charge is shown, so both readers have
    // to agree on the choice.
    const auto sources = SysfsPowerSources(sysfs).powerSourceDescriptions();
    ASSERT_EQ(sources.size(), 1u);
    // 77 is the machine's own charge; the mouse would give 12.
    EXPECT_EQ(sources[0].value("Current Capacity", 0), 77);
}

// Sensors alone do not make an SMC: without a fan or a charge limit to serve, the service reports
// itself unavailable and opening it says not found.
TEST_F(SysfsSMC, MachineWithoutAnyInterfaceHasNoSMC) {
    // Creates the class folder itself, so the refusal comes from what is in it and not from its
    // absence.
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
    // Holds a valid fan mode, so a followed link would give a believable reading instead of an
    // error.
    const auto outside = root.write("elsewhere/target", "0\n");
    // A planted attribute link and a planted class entry whose name is no hwmon's.
    std::filesystem::remove(sysfs.root() / FakeSysfs::kApplesmc / "fan1_manual");
    // The attribute is still there by name, but it now leads out of the tree.
    std::filesystem::create_symlink(outside, sysfs.root() / FakeSysfs::kApplesmc / "fan1_manual");
    const auto planted = sysfs.classDevice("hwmon", "planted", "platform/planted/hwmon");
    sysfs.attribute(planted, "name", "coretemp");
    sysfs.attribute(planted, "temp1_input", "99000");
    // Class entries under the kernel's names that point elsewhere than its devices, and a
    // device folder that is itself a link.
    root.write("elsewhere/hwmon/name", "coretemp\n");
    root.write("elsewhere/hwmon/temp1_input", "98000\n");
    std::filesystem::create_symlink(root / "elsewhere/hwmon", sysfs.root() / "class/hwmon/hwmon7");
    // Starts like a proper link into "devices" but climbs out again, so checking only the
    // beginning of the target would let it in.
    std::filesystem::create_symlink("../../devices/../../elsewhere/hwmon", sysfs.root() / "class/hwmon/hwmon8");
    std::filesystem::create_directories(sysfs.root() / "devices/platform/linked");
    std::filesystem::create_symlink(root / "elsewhere", sysfs.root() / "devices/platform/linked/hwmon");
    // This target does lie below "devices", yet its last folder is itself a link to the outside.
    std::filesystem::create_symlink("../../devices/platform/linked/hwmon", sysfs.root() / "class/hwmon/hwmon9");
    // With the applesmc sensor under another label, the planted "coretemp" ones are the only
    // sources left for "TPMP", so a value there would show that one was followed.
    sysfs.attribute(FakeSysfs::kApplesmc, "temp1_label", "TA0P");
    auto smc = open();

    // No value at all, rather than the "0" the link's target holds.
    EXPECT_FALSE(number(*smc, "F0md").has_value());
    EXPECT_FALSE(written(*smc, "F0md", 1));
    EXPECT_EQ(root.read("elsewhere/target"), "0\n");
    EXPECT_TRUE(missing(*smc, "TPMP")) << "the planted entry's sensor";
    // The genuine device beside the planted entries still works.
    EXPECT_EQ(number(*smc, "TA0P"), 52);
}

// What the machine had, handed back on stop and after a run that ended without doing so.
using SysfsVanilla = SysfsSMC;

// The tools write the same attributes from programs of their own, with the same record.
TEST_F(SysfsVanilla, RecordDroppedByAnotherProgramIsKeptAgainBeforeTheNextWrite) {
    sysfs.addApplesmc(2);
    auto daemon = open();
    // The first write creates the record, with the found values of what it changes.
    ASSERT_TRUE(written(*daemon, "F0md", 1));
    {
        // A second service over the same tree and record stands for the other program; the two
        // share nothing but the files.
        SysfsSMCService tool(sysfs, record);
        auto other = open(tool);
        // The other program hands back all there is and drops the record.
        ASSERT_TRUE(written(*other, "F0md", 0));
        ASSERT_FALSE(std::filesystem::exists(record));
    }
    // The daemon must look at the file again instead of trusting that it wrote it once. Otherwise
    // this change would have no record, and the next start could not undo it.
    ASSERT_TRUE(written(*daemon, "F1md", 1));
    EXPECT_TRUE(std::filesystem::exists(record));

    // The daemon ends without handing back; the next start does.
    SysfsSMCService next(sysfs, record);
    // Works from the record on disk alone, since this service has made no change itself.
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(FakeSysfs::kApplesmc, "fan2_manual"), "0");
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(SysfsVanilla, StopPutsModesAndThresholdsBackAndDropsTheRecord) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    // Differs from the usual "2", so handing back a fixed automatic value would be caught.
    sysfs.attribute(hwmon, "pwm1_enable", "5");  // a driver's own automatic mode
    sysfs.accepts(hwmon, "pwm1_enable", {"0", "1", "2", "5"});
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    auto smc = open();

    ASSERT_TRUE(written(*smc, "F0md", 1));
    ASSERT_TRUE(std::filesystem::exists(record)) << "recorded before the first write";
    ASSERT_TRUE(written(*smc, "F0Tg", 2000));
    sysfs.range(battery, "charge_control_start_threshold", 0, 99);
    // From 80/70 this also moves the start to 50, so there are two thresholds to put back.
    ASSERT_TRUE(written(*smc, "BCLM", 60));
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "60");

    // Mode 0 stands for "as found", which on this fan is 5.
    ASSERT_TRUE(written(*smc, "F0md", 0));
    // A limit of 100 likewise means "no limit of ours", so the battery returns to its own 80 and
    // 70 and not to 100.
    ASSERT_TRUE(written(*smc, "BCLM", 100));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "5");
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs.value(battery, "charge_control_start_threshold"), "70");
    // Goes only when nothing is left to hand back, here after both the fan and the battery.
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Destroying a service or its connection does not hand anything back; the next start does that
// from the record. This is what makes a scope's end usable here as a crash.
TEST_F(SysfsVanilla, NextStartPutsBackWhatTheEndedRunFound) {
    sysfs.addApplesmc(1);
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    {
        SysfsSMCService crashed(sysfs, record);
        auto smc = open(crashed);
        ASSERT_TRUE(written(*smc, "F0md", 1));
        ASSERT_TRUE(written(*smc, "BCLM", 55));
    }
    // Confirms that the ended run really left the fan in manual mode, or the restore below would
    // prove nothing.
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
    // Manual at the start, with nothing to show what automatic mode it had before.
    sysfs.attribute(hwmon, "pwm1_enable", "1");
    auto smc = open();

    ASSERT_TRUE(written(*smc, "F0md", 0));
    // Handing back "1" would leave a fan nobody controls, so the general automatic mode 2 is
    // chosen in place of the found value.
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2");
    // A later restore must not bring the found "1" back either.
    EXPECT_TRUE(service.restoreVanilla());
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2");
}

TEST_F(SysfsVanilla, NothingIsWrittenWhenTheRecordCannotBeKept) {
    sysfs.addApplesmc(1);
    // A plain file in the folder's place makes creating the record fail, even for root.
    root.write("blocked", "a file where the record's folder belongs");
    SysfsSMCService blocked(sysfs, root / "blocked" / "sysfs-vanilla.json");
    auto smc = open(blocked);

    // The record has to be on disk before the attribute changes, so without it the write is
    // refused. Otherwise a crash would leave a change nobody could undo.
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
    // Set only now, so that the run above could still take the fan over.
    sysfs.refuseWrites(FakeSysfs::kApplesmc, "fan1_manual", EIO);
    SysfsSMCService next(sysfs, record);
    EXPECT_FALSE(next.restoreVanilla());
    // Dropping it after a failure would lose the only note of the found mode; kept, it lets a
    // later start try again.
    EXPECT_TRUE(std::filesystem::exists(record));
}

using SysfsCharging = SysfsSMC;

// One attribute answers two keys. "CH0B" 2 selects "inhibit-charge" and "CH0I" 1 selects
// "force-discharge", during which "CH0B" still reads 2 because charging is held then as well.
TEST_F(SysfsCharging, ChargeBehaviourHoldsChargingAndLetsTheAdapterGo) {
    const auto battery = sysfs.addBattery("BAT0", 90, 0);
    sysfs.choices(battery, "charge_behaviour", {"auto", "inhibit-charge", "force-discharge"}, "auto");
    auto smc = open();

    EXPECT_EQ(number(*smc, "CH0B"), 0);
    ASSERT_TRUE(written(*smc, "CH0B", 2));
    // The attribute lists all its choices and puts the active one in brackets.
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "auto [inhibit-charge] force-discharge");
    EXPECT_EQ(number(*smc, "CH0B"), 2);
    ASSERT_TRUE(written(*smc, "CH0I", 1));
    EXPECT_EQ(number(*smc, "CH0I"), 1);
    // Only 0 and 2 are taken for this key, so a 1 is refused and not rounded to either.
    EXPECT_FALSE(written(*smc, "CH0B", 1));
    // The drain's every pass holds charging and lets the adapter go: the discharge stays, and
    // nothing is written again.
    const auto before = sysfs.writes().size();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(number(*smc, "CH0B"), 2);
        // Translating this literally would switch from discharging back to "inhibit-charge" and
        // stop the drain, so a hold that is already in effect must write nothing.
        ASSERT_TRUE(written(*smc, "CH0B", 2));
        ASSERT_TRUE(written(*smc, "CH0I", 1));
    }
    EXPECT_EQ(sysfs.writes().size(), before);
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "auto inhibit-charge [force-discharge]");

    // Releasing charging and releasing the adapter together lead back to "auto", the found choice,
    // after which the record can go.
    ASSERT_TRUE(written(*smc, "CH0B", 0));
    ASSERT_TRUE(written(*smc, "CH0I", 0));
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "[auto] inhibit-charge force-discharge");
    EXPECT_FALSE(std::filesystem::exists(record)) << "everything is back as found";
}

// Charging reads as held only where a limit of ours stops it: the battery is at 64 %.
TEST_F(SysfsCharging, WithoutChargeBehaviourOnlyALoweredThresholdHoldsCharging) {
    struct Case {
        long long foundEnd;
        std::optional<double> limit;  // written first
        double held;                  // what "CH0B" reads and alone takes
    };
    // The limit counts as a hold when it was lowered and is not above the charge of 64: 60 and 64
    // hold, 80 does not. Limit 100 restores the found 90. A found end of 50 lies below the charge
    // too, but nobody lowered it.
    const Case cases[] = {
        {90, std::nullopt, 0},                         // as found
        {90, 60, 2},                                   // lowered to under the charge: the kernel charges no further
        {90, 64, 2},           {90, 80, 0},            // lowered, but the charge is below it
        {90, 100, 0},          {50, std::nullopt, 0},  // the machine's own threshold is never a hold
    };
    for (const auto& c : cases) {
        testing::TempDir caseRoot;
        FakeSysfs tree{caseRoot / "sys"};
        tree.addBattery("BAT0", c.foundEnd, 0);
        SysfsSMCService kernel(tree);
        auto smc = open(kernel);
        const std::string label = std::to_string(c.foundEnd) + " to " + std::to_string(c.limit.value_or(-1));
        if (c.limit) {
            ASSERT_TRUE(written(*smc, "BCLM", *c.limit)) << label;
        }

        EXPECT_EQ(number(*smc, "CH0B"), c.held) << label;
        // Asking for the state that already holds succeeds, so callers need not know that this
        // battery has no switch.
        EXPECT_TRUE(written(*smc, "CH0B", c.held)) << label;
        // 2 minus the held value is the other of the two states: 0 becomes 2 and 2 becomes 0.
        EXPECT_FALSE(written(*smc, "CH0B", 2 - c.held)) << label << ": nothing else can hold or release it";
        // A threshold cannot make the battery discharge, so the adapter key does not exist here.
        EXPECT_TRUE(SMCKeyClient(*smc).read("CH0I").keyNotFound());
    }
}

TEST_F(SysfsCharging, NextStartPutsTheFoundBehaviourBack) {
    const auto battery = sysfs.addBattery("BAT0", 90, 0);
    // Without "force-discharge" among the choices, only the charging key can be served.
    sysfs.choices(battery, "charge_behaviour", {"auto", "inhibit-charge"}, "auto");
    {
        // Only the connection ends with this scope; the service itself hands nothing back, and the
        // attribute stays at "inhibit-charge".
        auto smc = open();
        ASSERT_TRUE(written(*smc, "CH0B", 2));
        EXPECT_TRUE(SMCKeyClient(*smc).read("CH0I").keyNotFound()) << "the battery offers no forced discharge";
    }
    SysfsSMCService next(sysfs, record);
    ASSERT_TRUE(next.available());
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(battery, "charge_behaviour"), "[auto] inhibit-charge");
}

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
    // Reported as not restored even though nothing went wrong in writing: the recorded value still
    // waits for its device.
    EXPECT_FALSE(next.restoreVanilla()) << "the fan it came from is not back";
    // Writing the recorded "5" would take the fan from the program now holding it.
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    EXPECT_TRUE(std::filesystem::exists(record)) << "kept until its values are back on their own device";
}

// A manual fan alone is no sign of an earlier run. Without a record there is nothing to restore,
// which counts as success, and the other program's setting is left as it is.
TEST_F(SysfsVanilla, StartWithoutARecordLeavesAFanAnotherProgramHoldsAlone) {
    const auto hwmon = sysfs.addPwmFan("hwmon1", 4000);
    sysfs.attribute(hwmon, "pwm1_enable", "1");

    ASSERT_TRUE(service.available());
    EXPECT_TRUE(service.restoreVanilla());
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "1");
    EXPECT_TRUE(sysfs.writes().empty());
}

// The drivers as a user meets them: thinkpad_acpi's levels and its refusal without
// fan_control=1, a desktop board's own automatic mode, a firmware that keeps only some end
// thresholds, and devices that go and come back.
using SysfsDrivers = SysfsSMC;

TEST_F(SysfsDrivers, ThinkpadLevelsAreTakenAndTheReadBackIsWhatTheFanDoes) {
    const auto hwmon = sysfs.addThinkpadFan("hwmon3", true);
    auto smc = open();
    ASSERT_TRUE(written(*smc, "F0md", 1));
    // 3862 rpm of a nominal 5000 is a duty cycle of 197: level 6, which reads back as 218.
    ASSERT_TRUE(written(*smc, "F0Tg", 3862)) << "a write the kernel took is taken, rounded or not";
    EXPECT_EQ(sysfs.value(hwmon, "pwm1"), "218");
    // 218 * 5000 / 255 is about 4274.5, read back as 4275 although 3862 was asked for.
    EXPECT_EQ(number(*smc, "F0Tg"), std::round(218.0 * 5000 / 255));
    // Rounding is accepted for a fan's speed; for a charge threshold the tests below treat it as a
    // refusal.
    EXPECT_FALSE(service.writeRefusal("F0Tg"));

    // Handed back as found: the duty cycle (255, level 7) while still manual, then automatic.
    ASSERT_TRUE(written(*smc, "F0md", 0));
    EXPECT_EQ(sysfs.value(hwmon, "pwm1"), "255");
    EXPECT_EQ(sysfs.value(hwmon, "pwm1_enable"), "2");
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(SysfsDrivers, RefusalsCarryTheKernelsReasonInPlainWords) {
    struct Case {
        const char* label;
        std::function<void(FakeSysfs&)> machine;
        const char* key;
        double value;
        int error;
        const char* says;
    };
    // Error 0 marks a write that the kernel accepted but the firmware stored as something else: 60
    // became 80. With no errno to explain it, the reason has to name the value found on reading
    // back.
    const Case cases[] = {
        {"thinkpad_acpi without fan_control", [](FakeSysfs& t) { t.addThinkpadFan("hwmon3", false); }, "F0md", 1, EPERM,
         "fan_control=1"},
        {"end threshold the battery refuses",
         [](FakeSysfs& t) {
             const auto battery = t.addBattery("BAT0", 80, 70);
             // The lower bound of 50 is what makes the limit of 40 fail with EINVAL.
             t.range(battery, "charge_control_end_threshold", 50, 100);
         },
         "BCLM", 40, EINVAL, "charge end threshold"},
        {"firmware that keeps only some thresholds",
         [](FakeSysfs& t) {
             const auto battery = t.addBattery("BAT0", 80, 40);
             t.keepsOnly(battery, "charge_control_end_threshold", {80, 100});
         },
         "BCLM", 60, 0, "set its charge end threshold to 80 %"},
    };
    for (const auto& c : cases) {
        testing::TempDir caseRoot;
        FakeSysfs tree{caseRoot / "sys"};
        c.machine(tree);
        SysfsSMCService kernel(tree, caseRoot / "record.json");
        auto smc = open(kernel);
        EXPECT_FALSE(written(*smc, c.key, c.value)) << c.label;
        const auto refusal = kernel.writeRefusal(c.key);
        ASSERT_TRUE(refusal) << c.label;
        EXPECT_EQ(refusal->error, c.error) << c.label;
        // Looks only for the telling part of the reason, so the wording around it may change.
        EXPECT_NE(refusal->reason.find(c.says), std::string::npos) << c.label << ": " << refusal->reason;
    }
}

// A limit the firmware stores as another one is refused, and the pair of thresholds goes back
// as it stood before the write, whichever way the end moved: the battery never stops charging
// at a limit nobody set.
TEST_F(SysfsDrivers, FirmwareRoundingOfTheEndPutsBothThresholdsBackAsTheyStood) {
    struct Case {
        const char* label;
        long long end, start;  // as found
        double before;         // a limit taken first (0: none)
        double asked;          // the one the firmware rounds
        const char* stood;     // end/start afterwards
    };
    // The fake firmware stores the next value it keeps: 60 becomes 80 and 45 becomes 50. In the
    // fourth row limit 50 is taken first and moves the start to 45; the refused 60 must then
    // return to 50/45, the state just before the write, and not to the found 100/95.
    const Case cases[] = {
        {"rounded to the end it had", 80, 70, 0, 60, "80/70"},
        {"lowered: rounded below the end it had", 100, 95, 0, 60, "100/95"},
        {"lowered: rounded above a limit in force", 100, 95, 50, 45, "50/45"},
        {"raised: rounded above the one asked", 100, 95, 50, 60, "50/45"},
        {"a start far below", 100, 10, 0, 60, "100/10"},
    };
    for (const auto& c : cases) {
        testing::TempDir caseRoot;
        FakeSysfs tree{caseRoot / "sys"};
        const auto battery = tree.addBattery("BAT0", c.end, c.start);
        tree.keepsOnly(battery, "charge_control_end_threshold", {50, 80, 100});
        SysfsSMCService kernel(tree, caseRoot / "record.json");
        auto smc = open(kernel);
        if (c.before > 0) {
            ASSERT_TRUE(written(*smc, "BCLM", c.before)) << c.label;
        }
        // The write reached the attribute, but it fails because the stored end is not the one
        // asked for.
        EXPECT_FALSE(written(*smc, "BCLM", c.asked)) << c.label;
        ASSERT_TRUE(kernel.writeRefusal("BCLM")) << c.label;
        EXPECT_EQ(tree.value(battery, "charge_control_end_threshold") + "/" +
                      tree.value(battery, "charge_control_start_threshold"),
                  c.stood)
            << c.label;
        // Handed back as found all the same.
        ASSERT_TRUE(written(*smc, "BCLM", 100)) << c.label;
        // Undoing a refused limit must not overwrite the recorded values: the hand-back still
        // gives the pair from before the first limit.
        EXPECT_EQ(tree.value(battery, "charge_control_end_threshold") + "/" +
                      tree.value(battery, "charge_control_start_threshold"),
                  std::to_string(c.end) + "/" + std::to_string(c.start))
            << c.label;
    }
}

// The second fan is used, so "F1" has to lead to "pwm2" and its own enable attribute, not to the
// first fan's.
TEST_F(SysfsDrivers, DesktopBoardIsHandedBackInItsOwnAutomaticMode) {
    const auto hwmon = sysfs.addDesktopBoard("hwmon2");
    auto smc = open();
    EXPECT_EQ(number(*smc, "FNum"), 2);
    EXPECT_EQ(number(*smc, "TPMP"), 44);
    EXPECT_TRUE(missing(*smc, "BCLM"));
    ASSERT_TRUE(written(*smc, "F1md", 1));
    ASSERT_TRUE(written(*smc, "F1Tg", 2500));
    EXPECT_EQ(sysfs.value(hwmon, "pwm2"), "128");
    ASSERT_TRUE(written(*smc, "F1md", 0));
    // Both the duty cycle and the mode return as found. Restoring the mode alone would leave the
    // 128 written above.
    EXPECT_EQ(sysfs.value(hwmon, "pwm2"), "89");
    EXPECT_EQ(sysfs.value(hwmon, "pwm2_enable"), "5");
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(SysfsDrivers, RecordOfAVanishedBatteryStaysUntilItsThresholdsAreBack) {
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    {
        auto smc = open();
        ASSERT_TRUE(written(*smc, "BCLM", 60));
        // The device goes while our limit of 60 is in force, so its found thresholds now exist
        // only in the record.
        sysfs.vanish(battery);
        EXPECT_FALSE(written(*smc, "BCLM", 100)) << "nothing to hand back to while it is gone";
        EXPECT_TRUE(std::filesystem::exists(record)) << "the machine's own thresholds are kept";
    }
    // Killed meanwhile; the next start finds the battery back and puts its thresholds back.
    sysfs.reappear(battery);
    // A new service has no memory of the earlier limit, so the 80 and 70 can come only from the
    // record.
    SysfsSMCService next(sysfs, record);
    EXPECT_TRUE(next.restoreVanilla());
    EXPECT_EQ(sysfs.value(battery, "charge_control_end_threshold"), "80");
    EXPECT_EQ(sysfs.value(battery, "charge_control_start_threshold"), "70");
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Devices are looked up when opening and then remembered. A new one needs devicesChanged() to be
// seen, while a lost one is noticed when reading it fails.
TEST_F(SysfsDrivers, DevicesAreFoundOnceAndAgainWhenOneGoesOrTheKernelSaysSo) {
    sysfs.addPwmFan("hwmon1", 4000);
    auto smc = open();
    EXPECT_TRUE(missing(*smc, "BCLM"));
    // A battery plugged in is found once the kernel says so.
    sysfs.addBattery("BAT1", 90, 85);
    EXPECT_TRUE(missing(*smc, "BCLM")) << "not looked for before the kernel says a device came";
    service.devicesChanged();
    // The connection opened earlier serves the new battery; nothing has to be opened again.
    EXPECT_EQ(number(*smc, "BCLM"), 90);
    // One that goes is found gone at its first failed read.
    sysfs.vanish("class/power_supply/BAT1");
    EXPECT_TRUE(missing(*smc, "BCLM"));
    // Losing the battery must not take the fan with it.
    EXPECT_EQ(number(*smc, "F0Ac"), 2300);
}

}  // namespace
}  // namespace quillmar::platform
