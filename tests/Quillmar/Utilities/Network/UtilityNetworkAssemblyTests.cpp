/*
 * Checks that the assembled network parts work together over simulated backends, and how the probe
 * address is derived from the settings. In the first test a path change and a changed HTTP answer
 * travel through the monitor to the observer and into the drop log below a temporary root.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Network/UtilityNetworkAssembly.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::network {
namespace {

TEST(UtilityNetworkAssemblyTest, TheDemoAreaRecordsTheSimulatedNetwork) {
    testing::TempDir folder;
    const platform::HostRoot root(folder.path());
    platform::ManualClock clock;
    platform::ManualQueueFactory queues(clock);
    platform::ManualQueue mainQueue("main", clock);
    platform::CapturedLog console;
    platform::InMemoryDefaultsStore defaults;
    auto backends = platform::network::makeNetworkBackends(root, console.log());
    ASSERT_TRUE(backends.simulatedPaths) << "a private host root never reaches the real network";

    // The parts are handed these objects along with the queues and the clock, so all of them are
    // declared before the parts and outlive them.
    platform::network::SimulatedPeripheralBatteries batteries;
    platform::SleepNoticeFanOut sleep;
    auto parts =
        assembleUtilityNetwork({queues, mainQueue, clock, console.log(), root, defaults, backends, batteries, sleep});
    std::vector<UtilityNetworkState> states;
    parts.monitor->setDidChange([&](UtilityNetworkState state, const auto&, bool) { states.push_back(state); });
    parts.monitor->start();
    // Each queue can give the other new work, so both are run until a round in which neither had
    // anything to do.
    const auto settle = [&] {
        while (queues.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    };
    settle();
    // The answer is changed before the path, because the path change is what starts the next
    // probe. A redirect with status 302 in place of the expected page is classified as a captive
    // portal.
    backends.simulatedHttp->setAnswer(platform::network::HttpProbeTransport::Answer{302, ""});
    backends.simulatedPaths->setPath({platform::network::NetworkPath::Status::satisfied, {"wlan0"}});
    settle();
    EXPECT_EQ(states, (std::vector{UtilityNetworkState::online, UtilityNetworkState::captivePortal}));
    // The captive portal drop is still open at this point. Stopping closes it, which is why the
    // log read next holds one completed drop.
    parts.monitor->stop();
    const auto stored = UtilityConnectionDropStore(root).load().recorder;
    ASSERT_EQ(stored.completed.size(), 1u);
    EXPECT_EQ(stored.completed[0].state, UtilityNetworkState::captivePortal);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "Users"));  // below the root, nowhere else

    ASSERT_EQ(parts.nas->mountedSMBVolumes().size(), 1u);
    EXPECT_EQ(parts.nas->mountedSMBVolumes()[0].url, "smb://nas.local/Media");
}

TEST(UtilityNetworkAssemblyTest, TheProbeHostComesFromTheSettings) {
    platform::InMemoryDefaultsStore defaults;
    EXPECT_EQ(configuredProbeURL(defaults), "http://" + defaultProbeHost() + "/hotspot-detect.html");
    defaults.setString(kProbeHostKey, "portal-check.example.org:8080");
    EXPECT_EQ(configuredProbeURL(defaults), "http://portal-check.example.org:8080/hotspot-detect.html");
    // A value with a path and a query is more than a host and optional port, so it is ignored and
    // the default host is used again.
    defaults.setString(kProbeHostKey, "example.org/elsewhere?x=1");
    EXPECT_EQ(configuredProbeURL(defaults), "http://" + defaultProbeHost() + "/hotspot-detect.html");
}

}  // namespace
}  // namespace quillmar::utilities::network
