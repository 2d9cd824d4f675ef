// The study sheet's figures and its loads: texts of each cell, and which load's result is
// shown when loads overlap or end after the sheet closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Quillmar/Power/OnlyPowerEnergyModalModel.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Power/ReorderableQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono;
using power::OnlyPowerEnergyModalModel;
using power::OnlyPowerEnergySnapshot;
using power::PowerTone;
using Model = OnlyPowerEnergyModalModel;

// Pins rounding and limits. The unit is chosen before rounding, so 999.96 stays in Wh and prints
// as 1000.0Wh, while 1234 becomes 1.23kWh.
TEST(EnergyModalTexts, WritesEnergyHoursHealthAndCoverageAsTheSheetShowsThem) {
    EXPECT_EQ(Model::formatEnergy(12.34), "12.3Wh");
    EXPECT_EQ(Model::formatEnergy(1234), "1.23kWh");
    EXPECT_EQ(Model::formatEnergy(999.96), "1000.0Wh");
    EXPECT_EQ(Model::formatEnergy(0), "0.0Wh");
    // Hours are rounded to whole minutes before they are split: 0.9999 h is 59.99 minutes, which
    // gives 1h 0m and not 60m. 31 seconds round up to 1m and 29 seconds down to 0m.
    const std::vector<std::pair<double, std::string>> hours = {{0.9999, "1h 0m"},     {31.0 / 3600, "1m"},
                                                               {29.0 / 3600, "0m"},   {0.75, "45m"},
                                                               {125.0 / 60, "2h 5m"}, {1, "1h 0m"}};
    for (const auto& [value, text] : hours) EXPECT_EQ(Model::formatHours(value), text) << value;
    EXPECT_EQ(Model::healthText(79.6), "80%");
    // The tone is taken from the unrounded value, so 79.6 prints as 80% but stays orange; green
    // begins at 80.
    EXPECT_EQ(Model::healthTone(79.6), PowerTone::orange);
    EXPECT_EQ(Model::healthTone(80), PowerTone::green);
    EXPECT_EQ(Model::healthText(std::nullopt), "\u2014");
    EXPECT_EQ(Model::healthTone(std::nullopt), PowerTone::grey);
    // Coverage turns green at 95% of the elapsed time, again before rounding: 9.49 of 10 hours is
    // 94.9%, which prints as 95% but is orange. With no elapsed time the tone is orange too.
    EXPECT_EQ(Model::coverageTone(9.5, 10), PowerTone::green);
    EXPECT_EQ(Model::coverageTone(9.49, 10), PowerTone::orange);
    EXPECT_EQ(Model::coverageText(9.49, 10), "95%");
    EXPECT_EQ(Model::coverageTone(0, 0), PowerTone::orange);
}

// Figures that need data show a dash, while sums and shares start from zero. The list follows the
// cells' order on the sheet, so moving a cell breaks it.
TEST(EnergyModalTexts, AnEmptyDayShowsZerosDashesAndAsksForVerifiedTime) {
    const auto cells = Model::metricCells({});
    ASSERT_EQ(cells.size(), 9u);
    const std::vector<std::string> values = {"0.0Wh", "0m", "0m", "0.0Wh", "0.000", "\u2014", "\u2014", "0%", "0%"};
    for (std::size_t index = 0; index < cells.size(); ++index) EXPECT_EQ(cells[index].value, values[index]) << index;
    EXPECT_EQ(cells[0].labelKey, "power.energy.today");
    EXPECT_EQ(cells[6].tone, PowerTone::grey);
    EXPECT_EQ(cells[7].tone, PowerTone::orange);
    EXPECT_EQ(Model::savingsStatusKey({}), "power.energy.saved.policy_required");
    OnlyPowerEnergySnapshot verified;
    verified.elapsedHours = 3;
    // Five verified seconds are enough to move the status from policy_required to collecting.
    verified.policyVerifiedHours = 5.0 / 3600;
    EXPECT_EQ(Model::savingsStatusKey(verified), "power.energy.saved.collecting");
}

// A day of study rows in a private folder; loads run on a hand-run queue.
class EnergyModalLoads : public ::testing::Test {
protected:
    // Replaces the file with a single row stamped 60 seconds before the simulated now, which lies
    // inside the day because startOfDay is set three hours back.
    void writeStudy(double watts) {
        const double epoch = duration<double>(clock.now().time_since_epoch()).count();
        dir.write("samples.jsonl", "{\"timestamp\":\"t\",\"epoch_seconds\":" + std::to_string(epoch - 60) +
                                       ",\"phase\":\"only_power\",\"system_power_watts\":" + std::to_string(watts) +
                                       "}\n");
    }
    void runLoad() { loadQueue.runAll(); }
    void settle() { mainQueue.runUntilIdle(); }

    // The order of these members matters: the queues are built on the clock and the model on the
    // store and both queues, and destruction runs the other way, so the model goes first.
    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    ReorderableQueue loadQueue{"load", clock};
    power::OnlyPowerEnergyStore store{{.logURL = dir / "samples.jsonl",
                                       .batteryMaximumCapacityPercent = [] { return std::optional<double>(91.0); },
                                       .startOfDay = [](auto now) { return now - hours(3); }}};
    Model model{{.store = store, .clock = clock, .loadQueue = loadQueue, .mainQueue = mainQueue}};
};

// A load takes two steps: the load queue reads the file, then the main queue takes over the
// result. The snapshot stays empty until both have run, and ten seconds later the timer queues the
// next load.
TEST_F(EnergyModalLoads, LoadsWhenOpenedAndEveryTenSecondsOffTheMainQueue) {
    writeStudy(12);
    model.open();
    EXPECT_EQ(model.snapshot(), OnlyPowerEnergySnapshot{}) << "starts empty; nothing read on the main queue";
    runLoad();
    settle();
    ASSERT_EQ(model.snapshot().samples.size(), 1u);
    EXPECT_EQ(model.snapshot().batteryMaximumCapacityPercent, 91.0);

    writeStudy(20);
    mainQueue.advance(seconds(10));
    runLoad();
    settle();
    EXPECT_EQ(model.snapshot().samples.at(0).systemPowerWatts, 20.0);
}

TEST_F(EnergyModalLoads, AnOlderLoadEndingLastDoesNotReplaceANewerOne) {
    writeStudy(12);
    model.open();  // load 1
    writeStudy(30);
    model.reload();  // load 2
    // Load 2 reads and finishes first; load 1 reads a file changed again and ends last.
    loadQueue.run(1);
    settle();
    writeStudy(7);
    loadQueue.run(0);
    settle();
    // What counts is when a load was started, not when it ended: load 1 read 7 W last, yet the 30
    // W of load 2 stay.
    EXPECT_EQ(model.snapshot().samples.at(0).systemPowerWatts, 30.0);
}

TEST_F(EnergyModalLoads, ALoadEndingAfterTheSheetClosedIsDropped) {
    writeStudy(12);
    model.open();
    model.close();
    runLoad();
    settle();
    EXPECT_EQ(model.snapshot(), OnlyPowerEnergySnapshot{});
    // Thirty seconds would have held three reloads, so an empty queue shows that closing stopped
    // the timer.
    mainQueue.advance(seconds(30));
    EXPECT_EQ(loadQueue.pending(), 0u) << "no loads while closed";

    // Opened again: starts empty, and the earlier opening's load cannot land.
    model.open();
    model.close();
    model.open();
    runLoad();
    settle();
    EXPECT_EQ(model.snapshot().samples.size(), 1u);
}

}  // namespace
}  // namespace quillmar::testing
