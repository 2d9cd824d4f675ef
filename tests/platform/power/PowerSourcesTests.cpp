#include <gtest/gtest.h>

#include "platform/simlink/HwsimPowerSources.h"
#include "tests/platform/hwsim/HwsimTestServer.h"

namespace quillmar::platform {
namespace {

using testing::HwsimTestServer;

TEST(HwsimPowerSources, DescribesTheBatteryWithTheTypesTheSystemUses) {
    HwsimTestServer server;
    server.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(57); });
    HwsimPowerSources sources(server.socket(), std::chrono::seconds(10));
    auto description = sources.firstPowerSourceDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ((*description)["Current Capacity"], 57);
    EXPECT_TRUE((*description)["Current Capacity"].is_number_integer());
    EXPECT_EQ((*description)["Max Capacity"], 100);
    EXPECT_TRUE((*description)["Is Charging"].is_boolean());
    EXPECT_EQ((*description)["Power Source State"], "AC Power");
    EXPECT_TRUE((*description)["Cycle Count"].is_number_integer());
    EXPECT_TRUE((*description)["Voltage"].is_number());
    EXPECT_TRUE((*description)["Time to Empty"].is_number_integer());
    EXPECT_TRUE((*description)["Time to Full Charge"].is_number_integer());
    EXPECT_EQ((*description)["AdapterDetailsWatts"], 96);
    EXPECT_TRUE((*description)["AdapterDetailsDescription"].is_string());

    auto registry = sources.batteryRegistryProperties();
    ASSERT_TRUE(registry);
    EXPECT_EQ((*registry)["DesignCapacity"], 6075);
    EXPECT_EQ((*registry)["AppleRawMaxCapacity"], 5590);
    EXPECT_EQ((*registry)["CycleCount"], 123);

    server.withMachine([](SimulatedMachine& machine) { machine.setAdapterConnected(false); });
    description = sources.firstPowerSourceDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ((*description)["Power Source State"], "Battery Power");
    EXPECT_FALSE(description->contains("AdapterDetailsWatts"));
}

TEST(HwsimPowerSources, DesktopAndMissingSimulatorHaveNoSources) {
    HwsimTestServer desktop(MachineProfile::desktop());
    HwsimPowerSources fromDesktop(desktop.socket(), std::chrono::seconds(10));
    EXPECT_TRUE(fromDesktop.powerSourceDescriptions().empty());
    EXPECT_FALSE(fromDesktop.firstPowerSourceDescription());
    EXPECT_FALSE(fromDesktop.batteryRegistryProperties());

    testing::TempDir folder;
    HwsimPowerSources nowhere(folder.path() / "absent.sock");
    EXPECT_TRUE(nowhere.powerSourceDescriptions().empty());
    EXPECT_FALSE(nowhere.batteryRegistryProperties());
}

}  // namespace
}  // namespace quillmar::platform
