#include "daemon/wiring/RecentPowerSources.h"

#include <gtest/gtest.h>

#include "daemon/wiring/RememberedPowerSources.h"
#include "platform/power/SysfsPowerSources.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::wiring {
namespace {

using namespace std::chrono_literals;

// One battery in a fake sysfs, looked at through a one-second share on a manual clock.
class RecentPowerSourcesTest : public ::testing::Test {
protected:
    testing::TempDir root;
    testing::FakeSysfs sysfs{root.path() / "sys"};
    const std::filesystem::path battery = sysfs.addBattery("BAT0", 80, 70);
    platform::SysfsPowerSources machine{sysfs};
    platform::ManualClock clock;
    RecentPowerSources recent{machine, clock, 1s};
};

// The tick's power monitor, its battery current and the sensor pass all ask within a second:
// the kernel's battery is read once for all of them.
TEST_F(RecentPowerSourcesTest, EveryAskerWithinTheAgeSharesOneLookAtTheBattery) {
    const auto before = sysfs.reads(battery, "capacity");
    EXPECT_EQ(recent.powerSourceDescriptions().front()["Current Capacity"], 64);
    EXPECT_EQ((*recent.batteryRegistryProperties())["CurrentCapacity"], 64);
    EXPECT_EQ(recent.read().descriptions.size(), 1u);
    EXPECT_EQ(sysfs.reads(battery, "capacity"), before + 1);

    sysfs.attribute(battery, "capacity", "50");
    clock.advance(999ms);
    EXPECT_EQ((*recent.batteryRegistryProperties())["CurrentCapacity"], 64);
    clock.advance(1ms);
    EXPECT_EQ((*recent.batteryRegistryProperties())["CurrentCapacity"], 50);
    EXPECT_EQ(recent.powerSourceDescriptions().front()["Current Capacity"], 50);
    EXPECT_EQ(sysfs.reads(battery, "capacity"), before + 2);
}

// The tick asks for the battery's look shared, unchanged from second to second while it reads
// as before; the socket's replies see what it last answered, and a battery that went is not
// remembered over the one that was there.
TEST_F(RecentPowerSourcesTest, TheSharedLookIsTheSameWhileTheBatteryReadsAsBeforeAndIsRemembered) {
    RememberedPowerSources remembered(recent);

    const auto descriptions = remembered.sharedDescriptions();
    const auto registry = remembered.sharedRegistry();
    clock.advance(1s);
    EXPECT_EQ(remembered.sharedDescriptions(), descriptions) << "a battery at rest is described once";
    EXPECT_EQ(remembered.sharedRegistry(), registry);
    EXPECT_EQ(remembered.remembered().powerSourceDescriptions(), *descriptions);
    EXPECT_EQ(remembered.remembered().batteryRegistryProperties(), *registry);

    sysfs.attribute(battery, "capacity", "50");
    clock.advance(1s);
    const auto moved = remembered.sharedDescriptions();
    EXPECT_NE(moved, descriptions);
    EXPECT_EQ(moved->front()["Current Capacity"], 50);
    EXPECT_EQ((**remembered.sharedRegistry())["CurrentCapacity"], 50);
    EXPECT_EQ(remembered.remembered().powerSourceDescriptions().front()["Current Capacity"], 50);

    sysfs.vanish(battery);
    machine.devicesChanged();
    clock.advance(1s);
    EXPECT_TRUE(remembered.sharedDescriptions()->empty());
    EXPECT_FALSE(remembered.sharedRegistry()->has_value());
    EXPECT_EQ(remembered.remembered().powerSourceDescriptions().front()["Current Capacity"], 50)
        << "a battery does not leave a Mac: what it last said stands";
    EXPECT_EQ((*remembered.remembered().batteryRegistryProperties())["CurrentCapacity"], 50);
}

}  // namespace
}  // namespace quillmar::wiring
