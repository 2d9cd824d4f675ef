/*
 * Lays out a sysfs tree of power supplies in a temporary root and checks which of them are listed
 * as peripherals and with what properties. Of four supplies, the two whose scope is Device are
 * listed; the machine's battery and charger, written without a scope, are not. Values that are
 * absent or unreadable leave their key out, and a root without the folder gives an empty list.
 */
#include <gtest/gtest.h>

#include "platform/network/PeripheralBatteries.h"
#include "tests/support/TempDir.h"

namespace quillmar {
namespace {

using platform::network::PeripheralBatteryEntry;

// A kernel's power supplies: a Bluetooth mouse under its HID device, a wired keyboard without
// a serial, the machine's own battery and its charger.
void writeSupplies(const testing::TempDir& root) {
    const std::string supplies = "sys/class/power_supply/";
    const std::string devices = "sys/devices/virtual/hid/";
    root.write(devices + "0005:046D:B023.0001/power_supply/hid-34:88:5d:00:00:01-battery/scope", "Device\n");
    std::filesystem::create_directories(root / (supplies + "hid-34:88:5d:00:00:01-battery"));
    const std::string mouse = supplies + "hid-34:88:5d:00:00:01-battery/";
    root.write(mouse + "scope", "Device\n");
    root.write(mouse + "capacity", "57\n");
    root.write(mouse + "model_name", "MX Anywhere 3\n");
    root.write(mouse + "serial_number", "34:88:5d:00:00:01\n");
    // The vendor and product numbers stand only in the name of the folder this link leads to:
    // 0005:046D:B023.0001 gives 0x046D and 0xB023.
    std::filesystem::create_directory_symlink(root / (devices + "0005:046D:B023.0001"), root / (mouse + "device"));
    const std::string keyboard = supplies + "hidpp_battery_1/";
    root.write(keyboard + "scope", "Device\n");
    // Not a number, and this supply has no model, serial or device link either, so its properties
    // come out as an empty object while the entry itself stays listed.
    root.write(keyboard + "capacity", "unknown\n");
    root.write(supplies + "BAT0/capacity", "88\n");
    root.write(supplies + "BAT0/type", "Battery\n");
    root.write(supplies + "AC/type", "Mains\n");
}

TEST(PowerSupplyPeripheralBatteriesTest, ListsThePeripheralsOfTheHostRootOnly) {
    testing::TempDir root;
    writeSupplies(root);
    const platform::network::PowerSupplyPeripheralBatteries supplies{platform::HostRoot(root.path())};
    const auto entries = supplies.batteryEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].properties, (nlohmann::json{{"BatteryPercent", 57},
                                                     {"Product", "MX Anywhere 3"},
                                                     {"SerialNumber", "34:88:5d:00:00:01"},
                                                     {"VendorID", 0x046D},
                                                     {"ProductID", 0xB023}}));
    // The entry's number is worked out from the supply's folder name.
    EXPECT_EQ(entries[0].registryEntryID, platform::network::stableEntryNumber("hid-34:88:5d:00:00:01-battery"));
    EXPECT_EQ(entries[1].properties, nlohmann::json::object()) << "an unreadable level is left out, not made up";
    EXPECT_FALSE(supplies.entry("../BAT0"));
    // Asking by name does not apply the list's choice of peripherals: BAT0 is found here though
    // batteryEntries leaves it out.
    EXPECT_TRUE(supplies.entry("BAT0"));
}

TEST(PowerSupplyPeripheralBatteriesTest, NoFolderGivesNoDevices) {
    testing::TempDir root;
    EXPECT_TRUE(
        platform::network::PowerSupplyPeripheralBatteries{platform::HostRoot(root.path())}.batteryEntries().empty());
}

}  // namespace
}  // namespace quillmar
