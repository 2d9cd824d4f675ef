#include "daemon/wiring/RecentPowerSources.h"

#include <gtest/gtest.h>

#include "platform/power/SysfsPowerSources.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TempDir.h"

namespace quillmar::wiring {
namespace {

using namespace std::chrono_literals;

// The tick's power monitor, its battery current and the sensor pass all ask within a second:
// the kernel's battery is read once for all of them.
TEST(RecentPowerSources, EveryAskerWithinTheAgeSharesOneLookAtTheBattery) {
    testing::TempDir root;
    testing::FakeSysfs sysfs(root.path() / "sys");
    const auto battery = sysfs.addBattery("BAT0", 80, 70);
    platform::SysfsPowerSources machine(sysfs);
    platform::ManualClock clock;
    RecentPowerSources recent(machine, clock, 1s);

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

}  // namespace
}  // namespace quillmar::wiring
