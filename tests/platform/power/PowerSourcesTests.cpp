/*
 * Runs the power source client against a simulator server over a local socket. The tests change
 * the simulated machine through the server, then ask the client again and compare the answers.
 * They cover the JSON types of the answers, machines without a battery, an absent server, a
 * restarted server and callers on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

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
    // JSON comparison treats 57 and 57.0 as equal, so the check above would pass for a
    // floating-point value too; the type checks pin down how the number is stored.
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

    // The same client is asked again after the change, so the answer must follow the machine. With
    // the adapter gone its keys are left out, not set to zero.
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
    // Nothing ever listens at this path, so the connection fails. The caller sees the same empty
    // answers as for a desktop, not an exception.
    HwsimPowerSources nowhere(folder.path() / "absent.sock");
    EXPECT_TRUE(nowhere.powerSourceDescriptions().empty());
    EXPECT_FALSE(nowhere.batteryRegistryProperties());
}

// The connection is kept between calls, so a simulator that went away and came back must be
// reached again: at the first call after its restart, and after calls it missed while gone.
TEST(HwsimPowerSources, ReachesARestartedSimulatorAgain) {
    HwsimTestServer server;
    server.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(57); });
    HwsimPowerSources sources(server.socket(), std::chrono::seconds(10));
    // Keeps two failures apart: no description at all gives nullopt, while a description without a
    // charge gives -1.
    const auto percent = [&]() -> std::optional<int> {
        const auto description = sources.firstPowerSourceDescription();
        if (!description) return std::nullopt;
        return description->value("Current Capacity", -1);
    };
    ASSERT_EQ(percent(), 57);
    EXPECT_TRUE(sources.batteryRegistryProperties());

    // No call is made while the server is down, so the client first learns of the restart from its
    // next request. The charge changes from 57 to 61 meanwhile, so an old answer would show.
    server.stop();
    server.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(61); });
    server.start();
    EXPECT_EQ(percent(), 61);

    // This time calls are made during the outage. They must come back empty, neither repeating the
    // last 61 nor leaving the client unable to connect later.
    server.stop();
    EXPECT_EQ(percent(), std::nullopt);
    EXPECT_FALSE(sources.batteryRegistryProperties());
    server.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(64); });
    server.start();
    EXPECT_EQ(percent(), 64);
    EXPECT_TRUE(sources.batteryRegistryProperties());
}

// Callers on several queues share one object: each gets a whole answer of its own.
TEST(HwsimPowerSources, AnswersCallersOnSeveralThreadsAtOnce) {
    HwsimTestServer server;
    server.withMachine([](SimulatedMachine& machine) { machine.setBatteryPercent(57); });
    HwsimPowerSources sources(server.socket(), std::chrono::seconds(10));
    // Six threads raise this counter together, so it is atomic. A call counts when it brings a
    // description holding 57, so one lost or mixed-up answer leaves the total below 6 * 40 = 240.
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const auto description = sources.firstPowerSourceDescription();
                if (description && description->value("Current Capacity", -1) == 57) ++answered;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered.load(), 6 * 40);
}

}  // namespace
}  // namespace quillmar::platform
