/*
 * Watches the network path change as links and routes change, through a monitor that reports to a
 * handler on a serial queue. The first test makes a veth pair in a network namespace of its own,
 * so the machine's network is left alone, and needs both a default route and a carrier for a
 * satisfied path. The second asks the machine's real network and so checks only that a path
 * arrives.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/core/ConsoleLog.h"
#include "platform/core/SerialQueue.h"
#include "platform/network/RtnetlinkPathMonitor.h"
#include "tests/support/Eventually.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempDir.h"

namespace quillmar {
namespace {

using platform::network::NetworkPath;

// The handler adds from the monitor's queue while the test reads from its own thread, hence the
// lock. It is released between polls so that a waiting test does not keep new paths out.
class Paths {
public:
    void add(const NetworkPath& path) {
        std::lock_guard lock(mutex_);
        seen_.push_back(path);
    }
    // Waits until the newest path delivered is `expected`.
    bool reach(const NetworkPath& expected) {
        return testing::eventually([&] {
            std::lock_guard lock(mutex_);
            return !seen_.empty() && seen_.back() == expected;
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::vector<NetworkPath> seen_;
};

TEST(RtnetlinkPathMonitorTest, FollowsTheDefaultRouteAndTheCarrierOfAVethPair) {
    testing::TempDir folder;
    testing::NetworkNamespace netns(folder.path());
    if (!netns.unavailableReason().empty()) GTEST_SKIP() << netns.unavailableReason();

    platform::SerialQueue queue("com.quillmar.utility-network");
    platform::CapturedLog log;
    Paths paths;
    platform::network::RtnetlinkPathMonitor monitor(log.log(), {.networkNamespace = netns.path()});
    // Set before the start, because the first path is delivered without waiting for a change. The
    // handler refers to the collector, which is declared before the monitor and so outlives it.
    monitor.setPathUpdateHandler([&](const NetworkPath& path) { paths.add(path); });
    monitor.start(queue);

    const NetworkPath down{NetworkPath::Status::unsatisfied, {}};
    const NetworkPath up{NetworkPath::Status::satisfied, {"v0"}};
    ASSERT_TRUE(paths.reach(down)) << "the first path comes at once";

    ASSERT_TRUE(netns.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"})) << netns.log();
    ASSERT_TRUE(netns.ip({"addr", "add", "10.77.0.1/24", "dev", "v0"})) << netns.log();
    ASSERT_TRUE(netns.ip({"link", "set", "v0", "up"})) << netns.log();
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "up"})) << netns.log();
    ASSERT_TRUE(netns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "v0"})) << netns.log();
    EXPECT_TRUE(paths.reach(up)) << log.lines().size();

    // The peer going down takes the carrier: the route stays but leads nowhere.
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "down"})) << netns.log();
    EXPECT_TRUE(paths.reach(down));
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "up"})) << netns.log();
    EXPECT_TRUE(paths.reach(up));
    // Both ends are up here, so this drop comes from the missing route alone, where the earlier
    // one came from the carrier.
    ASSERT_TRUE(netns.ip({"route", "del", "default"})) << netns.log();
    EXPECT_TRUE(paths.reach(down));

    monitor.cancel();
    const std::size_t delivered = paths.count();
    ASSERT_TRUE(netns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "v0"})) << netns.log();
    // An empty task run to its end lets any delivery already on the queue happen before the count
    // is compared.
    queue.sync([] {});
    EXPECT_EQ(paths.count(), delivered) << "nothing comes after a cancel";
}

TEST(RtnetlinkPathMonitorTest, AskingTheKernelGivesAPath) {
    platform::CapturedLog log;
    platform::network::RtnetlinkPathMonitor monitor(log.log());
    platform::SerialQueue queue("paths");
    Paths paths;
    monitor.setPathUpdateHandler([&](const NetworkPath& path) { paths.add(path); });
    monitor.start(queue);
    EXPECT_TRUE(testing::eventually([&] { return paths.count() == 1; }));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace quillmar
