// The power panel's history refresh: the power source is read and the history written off the
// main queue, a late older refresh never replaces a newer one, and an empty first result is
// seeded from the history file.
#include <gtest/gtest.h>

#include <chrono>

#include "Quillmar/Power/BatteryTelemetryRefresher.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Power/ReorderableQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono;
using power::BatteryTelemetryLog;
using power::BatteryTelemetryRefresher;

class TelemetryRefresh : public ::testing::Test {
protected:
    controlcore::PowerSourceInfo reading(std::optional<std::int64_t> percent, bool charging = false) {
        controlcore::PowerSourceInfo info;
        info.batteryPercent = percent;
        info.isCharging = charging;
        info.temperature = 31.0;
        return info;
    }
    void settle() { mainQueue.runUntilIdle(); }

    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue logQueue{std::string(BatteryTelemetryLog::queueLabel), clock};
    ReorderableQueue readQueue{"read", clock};
    BatteryTelemetryLog log{{dir / "Quillmar/battery-telemetry.jsonl", dir / "Quillmar/study.jsonl"}, clock, logQueue};
    controlcore::PowerSourceInfo next = reading(76);
    BatteryTelemetryRefresher refresher{
        {.readPowerSource = [this] { return next; }, .readQueue = readQueue, .log = log, .mainQueue = mainQueue}};
};

TEST_F(TelemetryRefresh, StartsUnknownThenShowsTheReadingAndTheHistoryItWrote) {
    EXPECT_FALSE(refresher.powerInfo().batteryPercent) << "not a full battery before the first reading";
    refresher.start();
    EXPECT_EQ(mainQueue.pendingCount(), 1u) << "only the ten-second tick waits on the main queue";
    readQueue.runAll();
    settle();
    EXPECT_EQ(refresher.powerInfo().batteryPercent, 76);
    ASSERT_EQ(refresher.telemetryRecords().size(), 1u);
    EXPECT_EQ(refresher.telemetryRecords()[0].percent, 76);
    EXPECT_NE(dir.read("Quillmar/battery-telemetry.jsonl").find("\"percent\":76"), std::string::npos);

    // Every ten seconds while shown; nothing once stopped.
    next = reading(75);
    mainQueue.advance(seconds(10));
    readQueue.runAll();
    settle();
    EXPECT_EQ(refresher.powerInfo().batteryPercent, 75);
    refresher.stop();
    mainQueue.advance(seconds(30));
    EXPECT_EQ(readQueue.pending(), 0u);
}

// A refresh that brings the same reading and history as the one shown wakes nothing that
// draws them.
TEST_F(TelemetryRefresh, ARefreshThatChangesNothingAnnouncesNothing) {
    int announced = 0;
    const auto watch = refresher.subscribe([&] { ++announced; });
    refresher.start();
    readQueue.runAll();
    settle();
    ASSERT_EQ(announced, 1);
    mainQueue.advance(seconds(10));  // within the history's spacing: no new line, the same reading
    readQueue.runAll();
    settle();
    EXPECT_EQ(announced, 1);
    next = reading(75);
    mainQueue.advance(seconds(10));
    readQueue.runAll();
    settle();
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(refresher.powerInfo().batteryPercent, 75);
}

TEST_F(TelemetryRefresh, AnOlderRefreshEndingLastIsDropped) {
    next = reading(70);
    refresher.refreshBatteryTelemetry(BatteryTelemetryRefresher::Seed::never);
    next = reading(71);
    refresher.refreshBatteryTelemetry(BatteryTelemetryRefresher::Seed::never);
    // Each read takes `next` when it runs: the newer one runs first and reads 71 …
    readQueue.run(1);
    settle();
    next = reading(69);
    readQueue.run(0);
    settle();
    EXPECT_EQ(refresher.powerInfo().batteryPercent, 71) << "… and the older one, ending last, is not shown";
}

TEST_F(TelemetryRefresh, AReadingWithoutAChargeWritesNoSample) {
    next = reading(std::nullopt);
    refresher.refreshBatteryTelemetry(BatteryTelemetryRefresher::Seed::ifEmpty);
    readQueue.runAll();
    settle();
    logQueue.runUntilIdle();
    settle();
    EXPECT_FALSE(refresher.powerInfo().batteryPercent);
    EXPECT_TRUE(refresher.telemetryRecords().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "Quillmar/battery-telemetry.jsonl"));
}

TEST_F(TelemetryRefresh, AnEmptyFirstResultIsSeededFromTheHistoryOffTheMainQueue) {
    // The study file brings a sample the append's window already holds, so force an empty
    // result by a reading without a charge and a study sample written meanwhile.
    next = reading(std::nullopt);
    refresher.refreshBatteryTelemetry(BatteryTelemetryRefresher::Seed::ifEmpty);
    readQueue.runAll();
    const double epoch = duration<double>(clock.now().time_since_epoch()).count();
    dir.write("Quillmar/study.jsonl",
              "{\"epoch_seconds\":" + std::to_string(epoch - 30) + ",\"state_of_charge_percent\":64}\n");
    settle();
    EXPECT_TRUE(refresher.telemetryRecords().empty());
    EXPECT_EQ(logQueue.pendingCount(), 1u) << "the seeding read waits on the log's queue, not the main one";
    logQueue.runUntilIdle();
    settle();
    ASSERT_EQ(refresher.telemetryRecords().size(), 1u);
    EXPECT_EQ(refresher.telemetryRecords()[0].percent, 64);
}

}  // namespace
}  // namespace quillmar::testing
