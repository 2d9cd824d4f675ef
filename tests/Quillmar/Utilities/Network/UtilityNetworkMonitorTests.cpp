/*
 * Checks the monitor that turns path changes and timer ticks into probes, and accepted answers
 * into recorded, saved and reported states. In most tests the fixture holds each probe's
 * completion until the test answers it, and manual queues and a manual clock decide when work and
 * ticks run, so overlapping probes, restarts and late answers can be played in an exact order. A
 * report reaches the observer on the main queue after the monitor's own queue has accepted the
 * answer. The last test runs the same chain with real threads and a real network link.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "Quillmar/Utilities/Network/UtilityNetworkMonitor.h"
#include "Quillmar/Utilities/Network/UtilityNetworkProbe.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "platform/network/RtnetlinkPathMonitor.h"
#include "platform/network/SimulatedNetworkPaths.h"
#include "tests/support/Eventually.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::utilities::network {
namespace {

using platform::network::NetworkPath;
using S = UtilityNetworkState;
using namespace std::chrono_literals;

const NetworkPath kUp{NetworkPath::Status::satisfied, {"eth0"}};
const NetworkPath kDown{NetworkPath::Status::unsatisfied, {}};
constexpr auto kInterval = 30s;

// One call of the observer, copied so that it can be checked after later changes to the recorder.
struct Report {
    S state;
    UtilityConnectionDropRecorder recorder;
    bool saved;
};

// A path monitor that stays silent until told, for a timer that ticks before any path.
struct SilentPathMonitor final : UtilityNetworkPathMonitoring {
    void setPathUpdateHandler(Handler) override {}
    void start(platform::DispatchQueue&) override {}
    void cancel() override {}
};

class UtilityNetworkMonitorTest : public ::testing::Test {
protected:
    // Builds a monitor on the fixture's queues, clock and paths but does not start it. Reading the
    // log, and mending it if needed, already happens in here, so a test that wants an existing log
    // must write it before this call.
    std::unique_ptr<UtilityNetworkMonitor> make(std::filesystem::path file = {}) {
        if (file.empty()) file = logFile;
        auto monitor = std::make_unique<UtilityNetworkMonitor>(
            UtilityNetworkMonitor::Environment{queue, mainQueue, clock, console.log()},
            UtilityConnectionDropStore(file),
            [this](const NetworkPath& path, UtilityNetworkMonitor::ProbeCompletion done) {
                // The probe is only stored, which leaves it unanswered until a test calls its
                // completion.
                probes.push_back({path, std::move(done)});
            },
            kInterval,
            [this]() -> std::unique_ptr<UtilityNetworkPathMonitoring> {
                // Counts each request for a path monitor, so a second start that made another one
                // would be noticed.
                ++monitorsMade;
                if (silent) return std::make_unique<SilentPathMonitor>();
                return paths.makeMonitor();
            });
        monitor->setDidChange([this](S state, const UtilityConnectionDropRecorder& recorder, bool saved) {
            reports.push_back({state, recorder, saved});
        });
        return monitor;
    }
    // Runs both queues until a round finds them both empty, since work on one can add work to the
    // other.
    void run() {
        while (queue.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }
    // Answers the oldest probe still waiting.
    void answer(S state) {
        ASSERT_FALSE(probes.empty());
        // The completion is moved out and its entry removed before it is called, so a probe that
        // starts during the call cannot disturb the one being answered.
        auto done = std::move(probes.front().second);
        probes.pop_front();
        done(state);
        run();
    }
    WallTime now() const { return clock.now(); }

    // These members are used by reference in the monitor and its callbacks. Tests keep the monitor
    // in a local variable, so it is destroyed before them.
    testing::TempDir folder;
    std::filesystem::path logFile = folder / "Application Support/Quillmar/network-drop-log.json";
    platform::ManualClock clock;
    platform::ManualQueue queue{"com.quillmar.utility-network", clock};
    platform::ManualQueue mainQueue{"main", clock};
    platform::CapturedLog console;
    platform::network::SimulatedNetworkPaths paths{kDown};
    std::deque<std::pair<NetworkPath, UtilityNetworkMonitor::ProbeCompletion>> probes;
    std::vector<Report> reports;
    int monitorsMade = 0;
    bool silent = false;
};

TEST_F(UtilityNetworkMonitorTest, PathChangesAreProbedRecordedSavedAndReported) {
    auto monitor = make();
    monitor->start();
    run();
    ASSERT_EQ(probes.size(), 1u);
    // Starting delivers the current path, so the first probe needs no path change.
    EXPECT_EQ(probes.front().first, kDown);
    const WallTime wentDown = now();
    answer(S::offline);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, S::offline);
    EXPECT_EQ(reports[0].recorder.current, (UtilityConnectionDrop{wentDown, std::nullopt, S::offline}));
    EXPECT_TRUE(reports[0].saved);

    // Twelve seconds is less than the interval, so no tick adds a probe of its own and the next
    // one comes from the path change.
    clock.advance(12s);
    paths.setPath(kUp);
    run();
    answer(S::online);
    ASSERT_EQ(reports.size(), 2u);
    const std::vector<UtilityConnectionDrop> drops{{wentDown, wentDown + 12s, S::offline}};
    EXPECT_EQ(reports[1].recorder.completed, drops);
    EXPECT_FALSE(reports[1].recorder.current);
    // The log on disk must equal the reported recorder in full, including the time of the last
    // observation.
    EXPECT_EQ(UtilityConnectionDropStore(logFile).load().recorder, reports[1].recorder);
}

TEST_F(UtilityNetworkMonitorTest, OnlyTheNewestProbeCounts) {
    auto monitor = make();
    monitor->start();
    run();
    paths.setPath(kUp);
    run();
    ASSERT_EQ(probes.size(), 2u);
    // Takes the first probe's completion out of the queue, so that answer() below reaches the
    // second one.
    auto older = std::move(probes.front().second);
    probes.pop_front();
    answer(S::online);  // the newer one ends first
    older(S::offline);
    run();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, S::online);
    // Had the late offline answer been accepted, a drop would be open or completed here.
    EXPECT_EQ(monitor->recorder().completed.size(), 0u);
    EXPECT_FALSE(monitor->recorder().current);
}

TEST_F(UtilityNetworkMonitorTest, AProbeEndingAfterAStopOrARestartIsDropped) {
    auto monitor = make();
    monitor->start();
    run();
    monitor->stop();
    // The monitor is stopped, so this answer must neither be reported nor open a drop.
    answer(S::offline);
    monitor->start();
    run();
    // This probe belongs to the second start. The monitor is running again when it is answered, so
    // checking only for a running monitor would wrongly accept it; the answer has to be matched to
    // the start that asked for it.
    auto fromEarlierLife = std::move(probes.front().second);
    probes.pop_front();
    monitor->stop();
    monitor->start();
    run();
    fromEarlierLife(S::offline);
    run();
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(monitor->recorder().current);
    answer(S::captivePortal);  // the current life's probe still counts
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, S::captivePortal);
}

TEST_F(UtilityNetworkMonitorTest, StartingTwiceMakesOneMonitorAndOneTimer) {
    auto monitor = make();
    monitor->start();
    monitor->start();
    run();
    EXPECT_EQ(monitorsMade, 1);
    EXPECT_EQ(paths.activeMonitors(), 1u);
    answer(S::offline);
    // One full interval brings one tick. The first probe was already answered, so the single probe
    // found below comes from that tick, and a second timer would have added another.
    queue.advance(kInterval);
    run();
    EXPECT_EQ(probes.size(), 1u) << "one tick, one probe of the newest path";
    EXPECT_EQ(probes.front().first, kDown);
    // One second short of the next tick, so the number of waiting probes must not change.
    queue.advance(kInterval - 1s);
    EXPECT_EQ(probes.size(), 1u);
}

TEST_F(UtilityNetworkMonitorTest, ATickBeforeTheFirstPathDoesNothing) {
    silent = true;
    auto monitor = make();
    monitor->start();
    // Three ticks pass without any path having been reported, so there is nothing to probe.
    queue.advance(3 * kInterval);
    run();
    EXPECT_TRUE(probes.empty());
}

TEST_F(UtilityNetworkMonitorTest, StoppingClosesTheOpenDropWithoutAReport) {
    auto monitor = make();
    monitor->start();
    run();
    const WallTime wentDown = now();
    answer(S::offline);
    clock.advance(40s);
    monitor->stop();  // the tick due at 30 s runs first and asks again
    run();
    ASSERT_EQ(probes.size(), 1u);
    // Answers the probe of the 30 second tick after the stop. It is ignored, so the drop keeps the
    // end that the stop gave it, 40 seconds after its start, and the report count stays at one.
    answer(S::online);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(paths.activeMonitors(), 0u);
    const auto stored = UtilityConnectionDropStore(logFile).load().recorder;
    const std::vector<UtilityConnectionDrop> drops{{wentDown, wentDown + 40s, S::offline}};
    EXPECT_EQ(stored.completed, drops);
    EXPECT_FALSE(stored.current);
    // Closing at a stop also clears the observation time, so the next start finds no unfinished
    // session to recover.
    EXPECT_FALSE(stored.lastObservedAt);
    queue.advance(kInterval);
    EXPECT_TRUE(probes.empty()) << "the timer is gone";
}

TEST_F(UtilityNetworkMonitorTest, AnUnwritableLogStillReportsTheState) {
    // A file takes the place of the log's folder, so each save fails.
    testing::writeFile(folder / "blocked", "a file where the folder should be");
    auto monitor = make(folder / "blocked/network-drop-log.json");
    monitor->start();
    run();
    answer(S::captivePortal);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].state, S::captivePortal);
    EXPECT_FALSE(reports[0].saved);
    // The drop is still kept in memory when it cannot be written.
    EXPECT_TRUE(reports[0].recorder.current);
}

TEST_F(UtilityNetworkMonitorTest, AReplacedOrClearedObserverIsRespected) {
    auto monitor = make();
    monitor->start();
    run();
    auto done = std::move(probes.front().second);
    probes.pop_front();
    done(S::offline);
    queue.runUntilIdle();  // accepted; the report waits on the main queue
    // The observer is cleared while the report is already waiting on the main queue, so it must be
    // looked up at delivery and not when the report is queued.
    monitor->setDidChange(nullptr);
    mainQueue.runUntilIdle();
    EXPECT_TRUE(reports.empty());
}

TEST_F(UtilityNetworkMonitorTest, ALogLeftWithAnOpenDropIsMendedAtOnce) {
    const WallTime t0 = now() - 1h;
    // The session was last observed five minutes after the drop began, although an hour has passed
    // since then. The drop must end at the last observation and not at the current time.
    UtilityConnectionDropRecorder left{UtilityConnectionDrop{t0, std::nullopt, S::offline}, {}, t0 + 5min};
    ASSERT_TRUE(UtilityConnectionDropStore(logFile).save(left).ok());
    // The monitor is not started: building it is enough to mend the log and write it back.
    auto monitor = make();
    const std::vector<UtilityConnectionDrop> drops{{t0, t0 + 5min, S::offline}};
    const auto stored = UtilityConnectionDropStore(logFile).load().recorder;
    EXPECT_EQ(stored.completed, drops);
    EXPECT_FALSE(stored.current);
    EXPECT_FALSE(stored.lastObservedAt);
    EXPECT_EQ(monitor->recorder(), stored);
}

TEST_F(UtilityNetworkMonitorTest, ALogWithoutAnOpenDropIsNotRewrittenAtStart) {
    // The unusual spacing makes a rewrite visible, because a saved log is written without spaces.
    const std::string written = "{ \"completed\" : [ ], \"lastObservedAt\" : 12.5 }";
    testing::writeFile(logFile, written);
    auto monitor = make();
    EXPECT_EQ(testing::readFile(logFile), written);
    EXPECT_TRUE(monitor->recorder().lastObservedAt);
}

TEST_F(UtilityNetworkMonitorTest, AFileThatIsNoLogIsKeptAside) {
    testing::writeFile(logFile, "garbage");
    auto monitor = make();
    EXPECT_EQ(monitor->recorder(), UtilityConnectionDropRecorder{});
    EXPECT_TRUE(console.contains("could not be read"));
    bool kept = false;
    // The name of the moved file is not assumed, so the folder is searched for the old content.
    for (const auto& entry : std::filesystem::directory_iterator(logFile.parent_path()))
        kept = kept || testing::readFile(entry.path()) == "garbage";
    EXPECT_TRUE(kept);
}

// The whole chain on a real kernel: a veth pair in a namespace of the test's own gives the
// path, the probe asks a loopback server, and the drops land in the log file.
TEST(UtilityNetworkMonitorNamespaceTest, RecordsTheDropsOfARealLink) {
    // The test is skipped where the system does not allow a network namespace to be made.
    testing::TempDir folder;
    testing::NetworkNamespace netns(folder.path());
    if (!netns.unavailableReason().empty()) GTEST_SKIP() << netns.unavailableReason();

    testing::LocalHttpsServer server{testing::LocalHttpsServer::PlainHttp{}};
    testing::LocalHttpsServer::Response success;
    success.body = "<body>success</body>";
    server.respond("/hotspot-detect.html", success);
    platform::network::CurlHttpProbeTransport http;
    platform::CapturedLog console;
    platform::SerialQueue queue("com.quillmar.utility-network");
    // The HTTP request blocks, so it runs on a queue of its own and does not hold up the monitor's
    // queue.
    platform::SerialQueue probeQueue("com.quillmar.utility-network.probe");
    platform::SerialQueue mainQueue("main");
    // The observer runs on the main queue's thread while the test thread reads the states, so both
    // take this lock.
    std::mutex mutex;
    std::vector<S> states;
    const auto file = folder / "network-drop-log.json";
    // Declared after the queues, the server and the state list, so it is destroyed before them.
    // The one hour interval keeps ticks out of the test, which leaves the link changes as the
    // cause of each new state.
    UtilityNetworkMonitor monitor(
        {queue, mainQueue, platform::SystemClock::shared(), console.log()}, UtilityConnectionDropStore(file),
        [&](const NetworkPath& path, UtilityNetworkMonitor::ProbeCompletion done) {
            // The path and the completion are copied because this work runs after the surrounding
            // call has returned.
            probeQueue.async([&, path, done] {
                done(UtilityNetworkProbe::classify(path, http, server.plainURL("/hotspot-detect.html")));
            });
        },
        1h,
        [&] {
            return std::make_unique<platform::network::RtnetlinkPathMonitor>(
                console.log(), platform::network::RtnetlinkPathMonitor::Options{.networkNamespace = netns.path()});
        });
    monitor.setDidChange([&](S state, const UtilityConnectionDropRecorder&, bool) {
        std::lock_guard lock(mutex);
        states.push_back(state);
    });
    // Waits until the newest state is the expected one. Repeated or passing states before it do no
    // harm.
    const auto reach = [&](S expected) {
        return testing::eventually([&] {
            std::lock_guard lock(mutex);
            return !states.empty() && states.back() == expected;
        });
    };

    monitor.start();
    ASSERT_TRUE(reach(S::offline)) << "a namespace with no link is offline";
    ASSERT_TRUE(netns.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"})) << netns.log();
    ASSERT_TRUE(netns.ip({"addr", "add", "10.77.0.1/24", "dev", "v0"})) << netns.log();
    ASSERT_TRUE(netns.ip({"link", "set", "v0", "up"})) << netns.log();
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "up"})) << netns.log();
    ASSERT_TRUE(netns.ip({"route", "add", "default", "via", "10.77.0.2", "dev", "v0"})) << netns.log();
    ASSERT_TRUE(reach(S::online));
    // Taking the peer down removes the carrier from v0, much like pulling a cable, while its
    // address stays.
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "down"})) << netns.log();
    ASSERT_TRUE(reach(S::offline));
    ASSERT_TRUE(netns.ip({"link", "set", "v1", "up"})) << netns.log();
    ASSERT_TRUE(reach(S::online));
    monitor.stop();

    const auto stored = UtilityConnectionDropStore(file).load().recorder;
    // The first drop runs from the start until the link came up, the second covers the time v1 was
    // down. Both ended with an online state before the stop, so no open drop is left.
    ASSERT_EQ(stored.completed.size(), 2u);
    for (const auto& drop : stored.completed) {
        EXPECT_EQ(drop.state, S::offline);
        ASSERT_TRUE(drop.endedAt);
        EXPECT_LE(drop.startedAt, *drop.endedAt);
    }
    // Drops must follow each other without overlapping.
    EXPECT_LE(*stored.completed[0].endedAt, stored.completed[1].startedAt);
    EXPECT_FALSE(stored.current);
}

}  // namespace
}  // namespace quillmar::utilities::network
