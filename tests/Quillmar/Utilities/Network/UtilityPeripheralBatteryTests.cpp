/*
 * Checks how raw peripheral entries become a sorted battery list, and when a monitor warns about
 * low ones. The controller tests call static functions on hand-made JSON properties. The monitor
 * tests run scans over a simulated source, with manual queues and a manual clock, so nothing
 * happens until run() or advance() is called. Warning dates are kept in the defaults store, which
 * the monitors made within one test share.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Network/UtilityPeripheralBatteryMonitor.h"
#include "platform/core/ManualQueue.h"
#include "platform/network/PeripheralBatteries.h"

namespace quillmar::utilities::network {
namespace {

using platform::network::PeripheralBatteryEntry;
using C = UtilityPeripheralBatteryController;
using nlohmann::json;
using namespace std::chrono_literals;

// The registry number identifies an entry only when it has neither a usable serial nor a location,
// so most callers can leave the default.
PeripheralBatteryEntry device(json properties, std::uint64_t registry = 7) {
    return {std::move(properties), registry};
}

TEST(UtilityPeripheralBatteryControllerTest, ReadsTheLevelFromEitherKey) {
    const json strength40 = 40;
    // None of these is a usable level: a boolean, a number outside 0 to 100, a string, null and
    // NaN. Each must fall through to BatteryStrength, and give no level when that key is absent
    // too.
    for (const json& percent : {json(true), json(-1), json(101), json("55"), json(nullptr), json(std::nan(""))}) {
        SCOPED_TRACE(percent.dump());
        EXPECT_EQ(C::batteryPercent({{"BatteryPercent", percent}, {"BatteryStrength", strength40}}), 40);
        EXPECT_EQ(C::batteryPercent({{"BatteryPercent", percent}}), std::nullopt);
    }
    // BatteryPercent wins over BatteryStrength when both are valid, and a fraction is cut off
    // rather than rounded: 55.9 gives 55.
    EXPECT_EQ(C::batteryPercent({{"BatteryPercent", 55.9}, {"BatteryStrength", 10}}), 55);
    EXPECT_EQ(C::batteryPercent({{"BatteryPercent", 0}}), 0);
    EXPECT_EQ(C::batteryPercent({{"BatteryPercent", 100}}), 100);
    EXPECT_EQ(C::batteryPercent(json::object()), std::nullopt);
}

// The identity is vendor, product, then the best mark available: "s" with a hash of the trimmed
// serial, "l" with the location in decimal, or "r" with the registry number. A blank serial and a
// location of 0 count as absent. The last case uses the largest 64-bit value, which a signed
// conversion would spoil.
TEST(UtilityPeripheralBatteryControllerTest, GivesEachDeviceAStableIdentity) {
    // The first 8 bytes of SHA-256("abc").
    EXPECT_EQ(C::stableDeviceID(1133, 45091, "  abc\n", 5, 9), "1133:45091:sba7816bf8f01cfea");
    EXPECT_EQ(C::stableDeviceID(1, 2, " \t\n", 0x14200000, 9), "1:2:l337641472");
    EXPECT_EQ(C::stableDeviceID(1, 2, std::nullopt, 0, 9), "1:2:r9");
    EXPECT_EQ(C::stableDeviceID(0, 0, std::nullopt, std::nullopt, 18446744073709551615ull),
              "0:0:r18446744073709551615");
}

TEST(UtilityPeripheralBatteryControllerTest, ListsEachDeviceOnceSortedByName) {
    const auto listed = C::batteries({
        device({{"BatteryPercent", 80},
                {"Product", "Keyboard 10"},
                {"VendorID", 76},
                {"ProductID", 1},
                {"SerialNumber", "K"}},
               1),
        device({{"Product", "No level"}, {"SerialNumber", "N"}}, 2),
        device({{"BatteryPercent", 30}, {"Product", "Keyboard 9"}, {"SerialNumber", " "}, {"LocationID", 0}}, 3),
        // The same keyboard again from the second list: same vendor, product and serial.
        device({{"BatteryPercent", 81},
                {"Product", "Keyboard 10"},
                {"VendorID", 76},
                {"ProductID", 1},
                {"SerialNumber", "K"}},
               4),
        // Another identity but the same serial after trimming: the first one found stays.
        device({{"BatteryPercent", 50}, {"Product", "Other"}, {"VendorID", 5}, {"SerialNumber", " K\n"}}, 5),
        device({{"BatteryStrength", 12}, {"VendorID", true}}, 6),
        device({{"BatteryPercent", 70}, {"Product", "keyboard 9"}}, 8),
    });
    // Seven entries leave four: the one without a level is dropped, and so are two that repeat the
    // serial "K".
    ASSERT_EQ(listed.size(), 4u);
    // A missing product name becomes "HID device", and a boolean VendorID reads as 0.
    EXPECT_EQ(listed[0], (UtilityPeripheralBattery{"0:0:r6", "HID device", 12}));
    // The blank serial and location 0 are both passed over, so registry number 3 forms the
    // identity.
    EXPECT_EQ(listed[1], (UtilityPeripheralBattery{"0:0:r3", "Keyboard 9", 30}));
    EXPECT_EQ(listed[2].name, "keyboard 9") << "equal names keep the order they were found in";
    EXPECT_EQ(listed[3].name, "Keyboard 10");
    // The first entry's 80 stays; the repeated entry's 81 does not replace it.
    EXPECT_EQ(listed[3].percent, 80);
}

// Digits compare as numbers, so 9 comes before 10, and letter case does not put "Banana" ahead of
// "apple". A name that is a prefix of another comes first.
TEST(UtilityPeripheralBatteryControllerTest, OrdersNamesAsAFileManagerDoes) {
    EXPECT_TRUE(C::namesInOrder("Mouse 9", "Mouse 10"));
    EXPECT_FALSE(C::namesInOrder("Mouse 10", "Mouse 9"));
    EXPECT_TRUE(C::namesInOrder("apple", "Banana"));
    EXPECT_TRUE(C::namesInOrder("Pad", "Pad 2"));
    EXPECT_FALSE(C::namesInOrder("Pad 02", "Pad 2"));
}

TEST(UtilityPeripheralBatteryControllerTest, WarnsAboutPickedLowDevicesAtMostEvery1800Seconds) {
    const platform::Clock::WallTime now(std::chrono::seconds(1'700'000'000));
    // One device for each edge: 19 is low but 20 is not, a low device that was not picked is left
    // out, and a warning 1799 seconds old still silences while one 1800 seconds old does not.
    // "low" has no earlier date and is due at once.
    const std::vector<UtilityPeripheralBattery> devices = {
        {"low", "A", 19}, {"fine", "B", 20}, {"unpicked", "C", 5}, {"recent", "D", 3}, {"due", "E", 0}};
    const std::set<std::string> picked = {"low", "fine", "recent", "due"};
    const std::map<std::string, platform::Clock::WallTime> last = {{"recent", now - 1799s}, {"due", now - 1800s}};
    const auto due = C::alertable(devices, picked, last, now);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].id, "low");
    EXPECT_EQ(due[1].id, "due");
}

class UtilityPeripheralBatteryMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        source.setEntries({device({{"BatteryPercent", 10}, {"Product", "Mouse"}, {"SerialNumber", "M"}}, 1),
                           device({{"BatteryPercent", 90}, {"Product", "Keyboard"}}, 2)});
        // The list is sorted by name, so Keyboard is at index 0 and Mouse at index 1. The identity
        // rests on the serial, not the level, so it still fits when a test changes the percentage.
        mouse = C::batteries(source.batteryEntries())[1].id;
    }
    // Each monitor gets the fixture's own queues, clock, defaults and fan-outs, so a second
    // monitor in the same test meets the state the first one left. Every warning is added to
    // alerts as one batch.
    std::unique_ptr<UtilityPeripheralBatteryMonitor> make() {
        auto made = std::make_unique<UtilityPeripheralBatteryMonitor>(UtilityPeripheralBatteryMonitor::Environment{
            queue, mainQueue, clock, defaults, controller, sleep, &changes});
        made->setOnLowBattery(
            [this](const std::vector<UtilityPeripheralBattery>& devices) { alerts.push_back(devices); });
        return made;
    }
    void run() {
        // Work on one queue may post to the other, so both are drained until a full pass runs
        // nothing. The plus sign makes both calls run in each pass, where a logical "or" could
        // skip the second.
        while (queue.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }
    void advance(platform::Clock::Duration by) {
        queue.advance(by);
        run();
    }

    // The clock comes before the queues and the source before the controller, because members are
    // built in this order and the later ones take the earlier ones.
    platform::ManualClock clock;
    platform::ManualQueue queue{"com.quillmar.utility-peripheral-battery", clock};
    platform::ManualQueue mainQueue{"main", clock};
    platform::InMemoryDefaultsStore defaults;
    platform::network::SimulatedPeripheralBatteries source;
    platform::SleepNoticeFanOut sleep;
    platform::network::PeripheralBatteryChangeFanOut changes;
    UtilityPeripheralBatteryController controller{source};
    std::vector<std::vector<UtilityPeripheralBattery>> alerts;
    std::string mouse;
};

TEST_F(UtilityPeripheralBatteryMonitorTest, WarnsAtOnceThenEvery1800Seconds) {
    auto monitor = make();
    monitor->start({mouse});
    run();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], (std::vector<UtilityPeripheralBattery>{{mouse, "Mouse", 10}}));
    // One second short of the interval nothing may happen; the next second completes 1800 and
    // brings the second warning.
    advance(1799s);
    EXPECT_EQ(alerts.size(), 1u);
    advance(1s);
    EXPECT_EQ(alerts.size(), 2u) << "the timer's next check, 1800 seconds after the last warning";
}

TEST_F(UtilityPeripheralBatteryMonitorTest, TheWarningDatesOutliveTheMonitor) {
    auto first = make();
    first->start({mouse});
    run();
    ASSERT_EQ(alerts.size(), 1u);
    first.reset();
    // Only the clock moves here, since the first monitor is gone. The second one can know of the
    // warning only through the shared defaults.
    clock.advance(600s);
    auto next = make();
    next->start({mouse});
    run();
    EXPECT_EQ(alerts.size(), 1u) << "warned 600 seconds ago, by the monitor before";
    // These bytes replace the stored dates before the third monitor is made. It must treat the
    // mouse as never warned about instead of failing.
    defaults.setData(UtilityPeripheralBatteryMonitor::lastAlertKey, {'n', 'o', 't'});
    auto forgetful = make();
    forgetful->start({mouse});
    run();
    EXPECT_EQ(alerts.size(), 2u) << "undecodable dates count as none";
}

TEST_F(UtilityPeripheralBatteryMonitorTest, SleepPausesTheChecksAndWakeChecksAtOnce) {
    auto monitor = make();
    monitor->start({});
    run();
    const int scans = source.scans();
    sleep.announce(true);
    run();
    // The selection changes during sleep without causing a scan. The check on waking must use it,
    // as the monitor was started with nothing selected.
    monitor->updateSelectedIDs({mouse});
    advance(1800s);
    EXPECT_EQ(source.scans(), scans) << "no scan while the system sleeps";
    EXPECT_TRUE(alerts.empty());
    sleep.announce(false);
    run();
    EXPECT_EQ(source.scans(), scans + 1);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(UtilityPeripheralBatteryMonitorTest, StartingAgainOnlyChecksWithTheNewSelection) {
    auto monitor = make();
    monitor->start({});
    // The second start comes before any queued work has run, and must not add a second sleep
    // observer or timer.
    monitor->start({mouse});
    run();
    EXPECT_EQ(sleep.observations(), 1u);
    EXPECT_EQ(alerts.size(), 1u);
    const int scans = source.scans();
    advance(1800s);
    EXPECT_EQ(source.scans(), scans + 1) << "one timer";
    monitor->stop();
    run();
    EXPECT_EQ(sleep.observations(), 0u);
    // 3600 seconds would be two turns of the timer, so a timer that survived the stop would show
    // up as extra scans.
    advance(3600s);
    EXPECT_EQ(source.scans(), scans + 1) << "no timer after a stop";
    monitor->start({mouse});
    run();
    EXPECT_EQ(sleep.observations(), 1u);
    EXPECT_EQ(source.scans(), scans + 2);
}

// A mouse that runs low is warned about when its source says so, not at the next timer's turn;
// a burst of word is one check, and a stopped monitor listens to none.
TEST_F(UtilityPeripheralBatteryMonitorTest, ABatteryChangeTheSourceTellsIsCheckedAtOnce) {
    // 60 percent is not low, so the first check stays silent and leaves no warning date that could
    // hold back the later one.
    source.setEntries({device({{"BatteryPercent", 60}, {"Product", "Mouse"}, {"SerialNumber", "M"}}, 1)});
    auto monitor = make();
    monitor->start({mouse});
    run();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(changes.observations(), 1u);

    source.setEntries({device({{"BatteryPercent", 12}, {"Product", "Mouse"}, {"SerialNumber", "M"}}, 1)});
    const int scans = source.scans();
    // All three announcements arrive before the queue runs, so they are still waiting together and
    // can be served by a single scan.
    changes.announce();
    changes.announce();
    changes.announce();
    run();
    EXPECT_EQ(source.scans(), scans + 1) << "one check for the burst";
    ASSERT_EQ(alerts.size(), 1u) << "no time has passed";
    EXPECT_EQ(alerts[0], (std::vector<UtilityPeripheralBattery>{{mouse, "Mouse", 12}}));
    changes.announce();
    run();
    EXPECT_EQ(alerts.size(), 1u) << "still at most one warning every 1800 seconds";

    sleep.announce(true);
    run();
    const int asleep = source.scans();
    changes.announce();
    run();
    EXPECT_EQ(source.scans(), asleep) << "no check while the system sleeps";
    sleep.announce(false);
    run();

    monitor->stop();
    run();
    EXPECT_EQ(changes.observations(), 0u);
    // Counted after the stop because waking has caused a scan of its own, which must not be taken
    // for one by the stopped monitor.
    const int stopped = source.scans();
    changes.announce();
    run();
    EXPECT_EQ(source.scans(), stopped) << "a stopped monitor listens to none";
}

}  // namespace
}  // namespace quillmar::utilities::network
