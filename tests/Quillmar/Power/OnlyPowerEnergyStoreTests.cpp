/*
 * Checks how study rows become the figures of a day. The integration tests build rows in memory
 * with at() and pass them through integrate(), where each pair of neighbouring samples adds its
 * time and energy. The store tests go through load() on a file in a temporary folder, with the
 * current time and the start of the day passed in, so the results do not depend on when or where
 * they run. The last tests cover decoding and encoding a row, and the default file location.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "Quillmar/Power/OnlyPowerEnergyStore.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using power::OnlyPowerEnergySample;
using power::OnlyPowerEnergySnapshot;
using power::OnlyPowerEnergyStore;
using WallTime = platform::Clock::WallTime;
using std::chrono::seconds;

// The two times lie 43,200 seconds apart, the 12.0 elapsed hours expected from the golden file at
// noon.
constexpr std::int64_t kStudyNoon = 1'767'268'800;  // 2026-01-01T12:00:00Z
constexpr std::int64_t kMidnight = 1'767'225'600;   // 2026-01-01T00:00:00Z

// Builds a row with just the required fields and leaves the optional ones unset, so a test states
// exactly the figures it depends on. The edit runs last and can also replace a default such as the
// phase.
OnlyPowerEnergySample at(double time, const std::function<void(OnlyPowerEnergySample&)>& edit = {}) {
    OnlyPowerEnergySample sample;
    sample.timestamp = "t";
    sample.epochSeconds = time;
    sample.phase = "only_power";
    if (edit) edit(sample);
    return sample;
}

// The period starts at 0, so sample times are plain seconds into it. The end also serves as the
// current time when the age of the newest row is judged.
OnlyPowerEnergySnapshot integrate(std::vector<OnlyPowerEnergySample> samples, double end = 1000) {
    return OnlyPowerEnergyStore::integrate(std::move(samples), 0, end, std::nullopt);
}

// A pair counts when its gap is above zero and at most 300 seconds. At 301 the time between is
// treated as unknown and adds nothing; equal or backward times add nothing either, so they cannot
// reduce the total.
TEST(OnlyPowerIntegration, UsesOnlyPairsUpToFiveMinutesApart) {
    struct Case {
        double gap;
        double covered;
    };
    for (const auto& c : {Case{300, 300.0 / 3600}, Case{301, 0}, Case{0, 0}, Case{-10, 0}})
        EXPECT_DOUBLE_EQ(integrate({at(100), at(100 + c.gap)}).coveredHours, c.covered) << c.gap;
}

// A row counts as fresh up to 180 seconds: with the end at 1000, the row at 820 still gives its
// power and the one at 819 does not.
TEST(OnlyPowerIntegration, ShowsTheCurrentPowerWhileTheNewestRowIsFresh) {
    auto powered = [](OnlyPowerEnergySample& s) { s.systemPowerWatts = 14.5; };
    EXPECT_EQ(integrate({at(820, powered)}, 1000).currentPowerWatts, 14.5);
    EXPECT_EQ(integrate({at(819, powered)}, 1000).currentPowerWatts, std::nullopt);
    EXPECT_EQ(integrate({at(990)}, 1000).currentPowerWatts, std::nullopt);  // fresh, but without a figure
}

// Down to -50 mA the battery counts as idle, and below that as in use, even on the adapter.
// Adapter-only time needs the adapter known to be connected and charging known to be off, while
// battery use needs only that charging is not reported. Unclear pairs go to neither figure but
// still count as covered.
TEST(OnlyPowerIntegration, TellsAdapterOnlyTimeFromBatteryUse) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> current;
        std::optional<bool> charging;
        std::optional<bool> adapter;
        double adapterOnly;
        double battery;
    };
    const double h = 60.0 / 3600;
    const Case cases[] = {
        {"-50 mA on the adapter", -50, false, true, h, 0},
        {"-51 mA", -51, false, true, 0, h},
        {"charging state unknown, discharging", -200, std::nullopt, true, 0, h},
        {"charging state unknown, idle", -10, std::nullopt, true, 0, 0},
        {"adapter unknown", 0, false, std::nullopt, 0, 0},
        {"charging", -500, true, true, 0, 0},
        {"no current", std::nullopt, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = [&](OnlyPowerEnergySample& s) {
            s.instantAmperageMA = c.current;
            s.isCharging = c.charging;
            s.externalConnected = c.adapter;
        };
        // Only the first sample carries the state, so the pair's class comes from the earlier row.
        const auto snapshot = integrate({at(0, state), at(60)});
        EXPECT_DOUBLE_EQ(snapshot.adapterOnlyHours, c.adapterOnly);
        EXPECT_DOUBLE_EQ(snapshot.batteryUseHours, c.battery);
        EXPECT_DOUBLE_EQ(snapshot.coveredHours, h);
    }
}

TEST(OnlyPowerIntegration, TakesEachFigureFromThePreviousSampleFirst) {
    // A negative power on the previous sample is used, and so the pair adds no energy.
    auto negative =
        integrate({at(0, [](auto& s) { s.systemPowerWatts = -1; }), at(60, [](auto& s) { s.systemPowerWatts = 10; })});
    // The -1 of the earlier row wins over the 10 of the later one, and a negative power adds
    // neither energy nor time to the average. The peak looks at the rows themselves and so still
    // finds 10.
    EXPECT_EQ(negative.systemEnergyWh, 0);
    EXPECT_EQ(negative.averagePowerWatts, std::nullopt);
    EXPECT_EQ(negative.peakPowerWatts, 10);

    // Without a current the pair's capacity is not weighted, so it cannot dilute the cycles.
    auto discharging = [](auto& s) {
        s.instantAmperageMA = -3600;
        s.rawMaxCapacityMAh = 1000;
        s.batteryPowerWatts = -36;
    };
    // The first pair draws 3600 mA for 300 s, which is 300 mAh, or 0.3 of 1000 mAh; 36 W over the
    // same time give 3 Wh. The other two pairs have no current. Were their capacities averaged in,
    // 300 mAh would be set against about 3667 mAh and give about 0.08.
    const auto cycles = integrate({at(0, discharging), at(300, [](auto& s) { s.rawMaxCapacityMAh = 1000; }),
                                   at(600, [](auto& s) { s.rawMaxCapacityMAh = 9000; }), at(900)});
    EXPECT_DOUBLE_EQ(cycles.observedEFC, 0.3);  // 300 mAh of a 1000 mAh battery
    EXPECT_DOUBLE_EQ(cycles.batteryDischargeWh, 3.0);
    EXPECT_DOUBLE_EQ(cycles.coveredHours, 0.25);

    // A reported capacity of zero must give zero cycles instead of a division by zero.
    const auto noCapacity = integrate({at(0,
                                          [](auto& s) {
                                              s.instantAmperageMA = -3600;
                                              s.rawMaxCapacityMAh = 0;
                                          }),
                                       at(300, [](auto& s) { s.rawMaxCapacityMAh = 0; })});
    EXPECT_EQ(noCapacity.observedEFC, 0);
}

// Both ends of the pair must be verified and in the only_power phase, because one end says nothing
// about the time in between. The last two checks cover elapsed time: 7200 s is 2 h, and an end
// before the start counts as 0.
TEST(OnlyPowerIntegration, CountsVerifiedTimeOnlyWhenBothSamplesAreVerifiedPowerOnly) {
    auto verified = [](auto& s) { s.policyVerified = true; };
    EXPECT_DOUBLE_EQ(integrate({at(0, verified), at(60, verified)}).policyVerifiedHours, 60.0 / 3600);
    EXPECT_EQ(integrate({at(0, verified), at(60)}).policyVerifiedHours, 0);
    EXPECT_EQ(integrate({at(0, verified), at(60,
                                             [](auto& s) {
                                                 s.policyVerified = true;
                                                 s.phase = "baseline";
                                             })})
                  .policyVerifiedHours,
              0);
    EXPECT_EQ(integrate({}, 7200).elapsedHours, 2);
    EXPECT_EQ(integrate({}, -5).elapsedHours, 0);
}

class OnlyPowerStore : public ::testing::Test {
protected:
    OnlyPowerEnergyStore store() {
        return OnlyPowerEnergyStore({
            .logURL = dir / "Quillmar/only-power-cycle-study/samples.jsonl",
            .batteryMaximumCapacityPercent = [] { return std::optional<double>(91.5); },
            .startOfDay =
                [](WallTime time) {
                    // Days are cut at UTC midnight, so the machine's time zone does not decide
                    // which rows belong to today.
                    const auto day = std::chrono::floor<std::chrono::days>(time.time_since_epoch());
                    return WallTime(std::chrono::duration_cast<WallTime::duration>(day));
                },
        });
    }
    void useGoldenFile() {
        // copy_file does not create missing folders, so they have to exist first.
        std::filesystem::create_directories(dir / "Quillmar/only-power-cycle-study");
        std::filesystem::copy_file(std::filesystem::path(QUILLMAR_POWER_GOLDEN_DIR) / "only-power-samples.jsonl",
                                   dir / "Quillmar/only-power-cycle-study/samples.jsonl");
    }

    TempDir dir;
};

// Without a file even the elapsed time and the battery capacity stay unset, although it is noon
// and the capacity could be read. A file without rows of today behaves differently, as a later
// test shows.
TEST_F(OnlyPowerStore, WithoutAFileTheSnapshotIsEmpty) {
    const auto snapshot = store().load(WallTime(seconds(kStudyNoon)));
    EXPECT_EQ(snapshot, OnlyPowerEnergySnapshot{});
    EXPECT_EQ(snapshot.elapsedHours, 0);
    EXPECT_EQ(snapshot.batteryMaximumCapacityPercent, std::nullopt);
}

TEST_F(OnlyPowerStore, IntegratesTodaysReadableRowsOfTheFile) {
    useGoldenFile();
    const auto snapshot = store().load(WallTime(seconds(kStudyNoon)));
    std::vector<double> times;
    for (const auto& sample : snapshot.samples) times.push_back(sample.epochSeconds);
    // Yesterday's row, the row from the future and every row that does not decode are left out.
    EXPECT_EQ(times, (std::vector<double>{kStudyNoon - 3600, kStudyNoon - 3300, kStudyNoon - 3000, kStudyNoon - 120}));
    // The newest row is 120 seconds old, inside the 180-second limit for current power.
    EXPECT_EQ(snapshot.currentPowerWatts, 15.0);
    EXPECT_EQ(snapshot.cycleCount, 413);
    EXPECT_EQ(snapshot.peakPowerWatts, 20.0);
    EXPECT_EQ(snapshot.batteryMaximumCapacityPercent, 91.5);
    // The gaps between the four rows are 300, 300 and 2880 seconds, so two pairs count, at 12 W
    // and 20 W. Each lasts h, which makes the average 32 h / 2 h = 16 W. The cycle figure is one
    // such pair at 1000 mA against 4000 mAh, about 0.02.
    const double h = 300.0 / 3600;
    EXPECT_NEAR(snapshot.systemEnergyWh, h * 12 + h * 20, 1e-9);
    EXPECT_NEAR(*snapshot.averagePowerWatts, 16.0, 1e-9);
    EXPECT_NEAR(snapshot.coveredHours, 2 * h, 1e-9);
    EXPECT_NEAR(snapshot.policyVerifiedHours, h, 1e-9);
    EXPECT_NEAR(snapshot.batteryUseHours, h, 1e-9);
    EXPECT_NEAR(snapshot.adapterOnlyHours, h, 1e-9);
    EXPECT_NEAR(snapshot.batteryDischargeWh, 1.0, 1e-9);
    EXPECT_NEAR(snapshot.observedEFC, h * 1000 / 4000, 1e-9);
    EXPECT_NEAR(snapshot.elapsedHours, 12.0, 1e-9);
}

// At 90 seconds past midnight the file has no row that counts, but since it exists the elapsed
// time and the battery capacity are filled in. Sums are zero and the cycle count stays unset.
TEST_F(OnlyPowerStore, AFileWithoutRowsOfTodayStillCoversTheDaySoFar) {
    useGoldenFile();
    const auto snapshot = store().load(WallTime(seconds(kMidnight + 90)));
    EXPECT_TRUE(snapshot.samples.empty());
    EXPECT_NEAR(snapshot.elapsedHours, 90.0 / 3600, 1e-12);
    EXPECT_EQ(snapshot.batteryMaximumCapacityPercent, 91.5);
    EXPECT_EQ(snapshot.systemEnergyWh, 0);
    EXPECT_EQ(snapshot.cycleCount, std::nullopt);
}

// Writing uses a fixed key order whatever the order read, and leaves out unset and unknown fields.
// Figures kept as floating point come back with a decimal, so 12 is written as 12.0; decoding the
// result must give an equal sample.
TEST(OnlyPowerSample, KeepsItsKeysAndRejectsMistypedRows) {
    const auto row = nlohmann::json::parse(
        R"({"policy_verified":true,"epoch_seconds":1767265200,"timestamp":"a","phase":"only_power",
            "cycle_count":412,"instant_amperage_mA":-5,"system_power_watts":12,"battery_power_watts":null,
            "unknown":[1,2]})");
    const auto sample = OnlyPowerEnergySample::fromJson(row);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->id(), 1767265200.0);
    EXPECT_EQ(sample->batteryPowerWatts, std::nullopt);
    EXPECT_EQ(sample->toJson().dump(),
              R"({"timestamp":"a","phase":"only_power","epoch_seconds":1767265200.0,"cycle_count":412,)"
              R"("instant_amperage_mA":-5,"system_power_watts":12.0,"policy_verified":true})");
    EXPECT_EQ(OnlyPowerEnergySample::fromJson(sample->toJson()), sample);

    // Each entry breaks one thing: a missing field, a wrong type, a time out of range, or a row
    // that is no object. The whole row is rejected, even when the mistyped field is optional;
    // null, as above, just means unset.
    for (const char* bad :
         {R"({"epoch_seconds":1,"phase":"p"})", R"({"timestamp":"a","epoch_seconds":"1","phase":"p"})",
          R"({"timestamp":"a","epoch_seconds":1,"phase":"p","cycle_count":"412"})",
          R"({"timestamp":"a","epoch_seconds":1,"phase":"p","is_charging":1})",
          R"({"timestamp":"a","epoch_seconds":1,"phase":"p","system_power_watts":"12"})",
          R"({"timestamp":"a","epoch_seconds":1e300,"phase":"p"})", R"([1])"})
        EXPECT_FALSE(OnlyPowerEnergySample::fromJson(nlohmann::json::parse(bad))) << bad;
}

TEST(OnlyPowerStoreDefaults, FindsTheStudyFileInTheUsersApplicationSupportFolder) {
    const platform::HostRoot root("/srv/root");
    EXPECT_EQ(OnlyPowerEnergyStore::defaultLogURL(root).filename(), "samples.jsonl");
    EXPECT_EQ(OnlyPowerEnergyStore::defaultLogURL(root).parent_path().filename(), "only-power-cycle-study");
    // This start of day follows the machine's time zone, so the test checks bounds instead of an
    // exact time: not after the given moment and less than 24 hours before it.
    const auto midnight = OnlyPowerEnergyStore::localStartOfDay(WallTime(seconds(kStudyNoon)));
    EXPECT_LE(midnight, WallTime(seconds(kStudyNoon)));
    EXPECT_GT(midnight, WallTime(seconds(kStudyNoon - 86'400)));
}

}  // namespace
}  // namespace quillmar::testing
