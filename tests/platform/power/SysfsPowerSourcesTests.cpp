/*
 * Feeds a made-up sysfs tree to the power source reader and checks the descriptions and registry
 * values it derives. Each test first writes the attribute files, then asks the reader, and often
 * changes a file and asks again. The expected values show the unit conversions, the sign given to
 * the current, and that a reading which is absent or out of range leaves its key out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <utility>

#include "platform/power/SysfsPowerSources.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::FakeSysfs;

class SysfsPower : public ::testing::Test {
protected:
    // The order of these members matters: the tree is built inside the temporary folder and the
    // reader is built on the tree. Destruction runs the other way, so the folder goes last.
    testing::TempDir root;
    FakeSysfs sysfs{root / "sys"};
    SysfsPowerSources sources{sysfs};

    // Writes each of the device's attributes, as its driver would show them.
    void attributes(const std::filesystem::path& device,
                    std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) sysfs.attribute(device, name, value);
    }
};

TEST_F(SysfsPower, BatteryAndAdapterAreDescribedFromPowerSupply) {
    // The 64 percent and 212 cycles expected below are not among the attributes written here; they
    // come from what addBattery sets up.
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    attributes(battery, {{"health", "Good"},
                         {"voltage_now", "12150000"},
                         {"current_now", "1500000"},
                         {"charge_full", "5100000"},
                         {"charge_full_design", "5800000"},
                         {"time_to_empty_now", "7200"}});

    const auto description = sources.firstPowerSourceDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ((*description)["Current Capacity"], 64);
    EXPECT_EQ((*description)["Is Charging"], false);
    EXPECT_EQ((*description)["Power Source State"], "Battery Power");
    EXPECT_EQ((*description)["Cycle Count"], 212);
    EXPECT_EQ((*description)["BatteryHealth"], "Good");
    // The kernel reports microvolts, microamperes and seconds; the description uses millivolts,
    // milliamperes and minutes. So 12150000 becomes 12150, 1500000 becomes 1500 in size, and 7200
    // seconds become 120 minutes.
    EXPECT_EQ((*description)["Voltage"], 12150);
    // The file holds a positive 1500000. The minus sign is added because the battery is not
    // charging.
    EXPECT_EQ((*description)["Current"], -1500);
    EXPECT_EQ((*description)["Time to Empty"], 120);

    const auto registry = sources.batteryRegistryProperties();
    ASSERT_TRUE(registry);
    // Charge is scaled like the other readings: 5800000 µAh by design gives 5800 mAh.
    EXPECT_EQ((*registry)["DesignCapacity"], 5800);
    EXPECT_EQ((*registry)["AppleRawMaxCapacity"], 5100);
    EXPECT_EQ((*registry)["ExternalConnected"], false);
    EXPECT_FALSE(registry->contains("Temperature")) << "the kernel gives none: not made up";

    // Just the adapter and the status change. The current file still says 1500000 and the time
    // file 7200, yet the current turns positive and the time to empty disappears, so both depend
    // on the status.
    sysfs.attribute("class/power_supply/AC", "online", "1");
    sysfs.attribute(battery, "status", "Charging");
    const auto plugged = sources.firstPowerSourceDescription();
    EXPECT_EQ((*plugged)["Power Source State"], "AC Power");
    EXPECT_EQ((*plugged)["Is Charging"], true);
    EXPECT_EQ((*plugged)["Current"], 1500);
    EXPECT_FALSE(plugged->contains("Time to Empty"));
}

TEST_F(SysfsPower, MissingReadingsAreLeftOutNotMadeUp) {
    const auto battery = sysfs.classDevice("power_supply", "BAT1", "platform/acpi/BAT1");
    // A health of "Unknown" is a file that exists but says nothing, and is treated like a missing
    // one. The battery itself is still described.
    attributes(battery, {{"type", "Battery"}, {"status", "Unknown"}, {"health", "Unknown"}});

    const auto description = sources.firstPowerSourceDescription();
    ASSERT_TRUE(description);
    for (const char* absent : {"Current Capacity", "Cycle Count", "BatteryHealth", "Voltage", "Current"}) {
        EXPECT_FALSE(description->contains(absent)) << absent;
    }
}

// A battery that counts energy (µWh) rather than charge keeps its capacities, so its design
// capacity and health are not lost; a charge the driver misreads is no charge at all.
TEST_F(SysfsPower, EnergyCountingBatteriesKeepTheirCapacitiesAndAMisreadChargeIsNone) {
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    attributes(battery, {{"energy_now", "36480000"}, {"energy_full", "51300000"}, {"energy_full_design", "57000000"}});
    const auto registry = sources.batteryRegistryProperties();
    ASSERT_TRUE(registry);
    // Energy is divided by 1000 as charge is, so 57000000 µWh gives 57000. The keys stay the same
    // although the unit is now mWh, which leaves the ratio of full to design capacity usable.
    EXPECT_EQ((*registry)["DesignCapacity"], 57000);
    EXPECT_EQ((*registry)["AppleRawMaxCapacity"], 51300);

    // A percentage must lie within 0 to 100. These values fall on both sides of that range, and
    // each costs the description its charge key but not the description itself.
    for (const char* misread : {"-5", "101", "255"}) {
        sysfs.attribute(battery, "capacity", misread);
        const auto description = sources.firstPowerSourceDescription();
        ASSERT_TRUE(description) << misread;
        EXPECT_FALSE(description->contains("Current Capacity")) << misread;
    }
}

// Both answers come from one look at the battery, and show what changed since the last.
TEST_F(SysfsPower, DescriptionsAndRegistryComeFromOneLookAtTheBattery) {
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    // The count is taken before and after a single read(), because the two separate calls compared
    // further down read the file again.
    const auto before = sysfs.reads(battery, "capacity");
    const auto reading = sources.read();
    EXPECT_EQ(sysfs.reads(battery, "capacity"), before + 1);
    ASSERT_EQ(reading.descriptions.size(), 1u);
    EXPECT_EQ(reading.descriptions, sources.powerSourceDescriptions());
    EXPECT_EQ(reading.registry, sources.batteryRegistryProperties());
    EXPECT_EQ(reading.descriptions.front()["Current Capacity"], 64);
    EXPECT_EQ((*reading.registry)["CurrentCapacity"], 64);

    sysfs.attribute(battery, "capacity", "63");
    sysfs.attribute("class/power_supply/AC", "online", "1");
    const auto next = sources.read();
    EXPECT_EQ(next.descriptions.front()["Current Capacity"], 63);
    EXPECT_EQ(next.descriptions.front()["Power Source State"], "AC Power");
    EXPECT_EQ((*next.registry)["CurrentCapacity"], 63);
    EXPECT_EQ((*next.registry)["ExternalConnected"], true);

    // The battery is removed while the reader lives on, so the next read must start from the
    // folder again and not from a device it remembers.
    sysfs.vanish(battery);
    const auto gone = sources.read();
    EXPECT_TRUE(gone.descriptions.empty());
    EXPECT_FALSE(gone.registry);
}

TEST_F(SysfsPower, PeripheralBatteriesAndDesktopsHaveNoSource) {
    // A battery that belongs to a peripheral does not power the machine, and a mains adapter alone
    // is no battery, so neither may produce a source.
    sysfs.addPeripheralBattery("hidpp_battery_0", 40);
    const auto mains = sysfs.classDevice("power_supply", "AC", "platform/acpi/AC");
    sysfs.attribute(mains, "type", "Mains");
    sysfs.attribute(mains, "online", "1");

    EXPECT_TRUE(sources.powerSourceDescriptions().empty());
    EXPECT_FALSE(sources.batteryRegistryProperties());
}

}  // namespace
}  // namespace quillmar::platform
