/*
 * Tests the simulator's fan, temperature and battery models on their own, without a server or a
 * clock. Each test feeds a model small time steps and compares the outcome with values worked out
 * by hand. The two run helpers repeat steps with constant inputs, so simulated minutes pass at
 * once. State carries over from one run to the next within a test, and many checks depend on where
 * the previous run ended.
 */
#include <gtest/gtest.h>

#include "platform/hwsim/BatteryModel.h"
#include "platform/hwsim/FanModel.h"
#include "platform/hwsim/ThermalModel.h"

namespace quillmar::platform {
namespace {

// Cool enough for the automatic curve to stop even a running fan, which it still keeps turning at
// 52 degrees.
constexpr double kCool = 40;

void run(FanModel& fan, double seconds, double celsius) {
    for (double t = 0; t < seconds; t += 0.1) fan.step(0.1, celsius);
}

TEST(FanModel, ManualTargetIsReachedWithinMinMaxAndAutomaticCurveTakesOverAgain) {
    struct Case {
        double written;
        double expected;
    };
    // A target inside the range is reached as written; 600 is raised to the minimum of 1200 and
    // 9000 is cut to the maximum of 5779.5. Only the speed is limited, not the value read back.
    for (const Case& c : {Case{3000, 3000}, Case{600, 1200}, Case{9000, 5779.5}}) {
        FanModel fan(FanRange{1200, 5779.5});
        ASSERT_TRUE(fan.setModeByte(1));
        fan.writeTarget(c.written);
        run(fan, 20, kCool);
        EXPECT_DOUBLE_EQ(fan.actualRPM(), c.expected) << c.written;
        EXPECT_DOUBLE_EQ(fan.targetKeyValue(), c.written) << "the target key reads back what was written";

        ASSERT_TRUE(fan.setModeByte(0));
        run(fan, 20, kCool);
        EXPECT_DOUBLE_EQ(fan.actualRPM(), 0) << "cool machine: the curve stops the fan";
        EXPECT_DOUBLE_EQ(fan.targetKeyValue(), 0);
    }
}

TEST(FanModel, RampsAtALimitedRate) {
    FanModel fan(FanRange{1200, 5779.5});
    fan.setModeByte(1);
    fan.writeTarget(5000);
    fan.step(1.0, kCool);
    EXPECT_DOUBLE_EQ(fan.actualRPM(), FanModel::kRampUpRPMPerSecond);
    // Long enough to reach 5000, which makes the fall below start from a known speed.
    run(fan, 10, kCool);
    fan.writeTarget(2000);
    fan.step(1.0, kCool);
    EXPECT_DOUBLE_EQ(fan.actualRPM(), 5000 - FanModel::kRampDownRPMPerSecond);
}

TEST(FanModel, AutomaticCurveFollowsTemperatureWithHysteresis) {
    // With this range the curve starts at 1200 at 55 degrees and gives 3200 at 75, or 100 RPM for
    // each degree; 120 degrees is held at the maximum. The order of the steps matters: 54 leaves a
    // stopped fan at rest, yet 52 keeps a running one at its minimum.
    FanModel fan(FanRange{1200, 5200});
    fan.step(0.1, 54);
    EXPECT_EQ(fan.automaticTarget(), 0);
    fan.step(0.1, 55);
    EXPECT_EQ(fan.automaticTarget(), 1200);
    fan.step(0.1, 75);
    EXPECT_EQ(fan.automaticTarget(), 3200);
    fan.step(0.1, 120);
    EXPECT_EQ(fan.automaticTarget(), 5200);
    fan.step(0.1, 52);
    EXPECT_EQ(fan.automaticTarget(), 1200) << "keeps running until it is clearly cool";
    fan.step(0.1, 49);
    EXPECT_EQ(fan.automaticTarget(), 0);
}

TEST(FanModel, RefusesUnsupportedModeBytes) {
    FanModel fan(FanRange{});
    for (std::uint8_t mode : {0, 1, 3}) EXPECT_TRUE(fan.setModeByte(mode)) << int(mode);
    for (std::uint8_t mode : {2, 4, 255}) EXPECT_FALSE(fan.setModeByte(mode)) << int(mode);
    // Mode 3 was the last one accepted, so this shows that the refused bytes changed nothing.
    EXPECT_EQ(fan.modeByte(), 3);
}

TEST(ThermalModel, TemperaturesRiseUnderLoadAndFallWithMoreAirflow) {
    ThermalModel model({{"TPMP", 2, 1, 6, true}, {"TD00", 6, 0.35, 60}}, 24, 2.2, 1.6, 3);
    const double idle = model.temperature("TPMP");
    for (int i = 0; i < 600; ++i) model.step(0.1, 30, 0);
    const double loaded = model.temperature("TPMP");
    EXPECT_GT(loaded, idle + 40);
    EXPECT_GT(model.temperature("TD00"), 30) << "the slow sensor follows too";
    EXPECT_DOUBLE_EQ(model.hottestCPU(), loaded);

    for (int i = 0; i < 600; ++i) model.step(0.1, 30, 1.0);
    EXPECT_LT(model.temperature("TPMP"), loaded - 30);
    // After a minute the sensor has settled: 24 + 2 + 66 / 2.6 is about 51.4 degrees.
    EXPECT_NEAR(model.temperature("TPMP"), 24 + 2 + 30 * 2.2 / 2.6, 0.5);
}

// Leaves the adapter at its default, connected; the tests for battery use switch it off
// themselves.
BatteryInputs plugged() {
    BatteryInputs inputs;
    inputs.systemWatts = 12;
    return inputs;
}

void run(BatteryModel& battery, double seconds, const BatteryInputs& inputs) {
    for (double t = 0; t < seconds; t += 1.0) battery.step(1.0, inputs);
}

TEST(BatteryModel, ChargesUpToTheLimitAndHoldsThere) {
    BatteryModel battery(BatteryProfile{70, 6075, 5590, 10, 70}, 24);
    auto inputs = plugged();
    inputs.chargeLimitPercent = 75;
    run(battery, 60, inputs);
    EXPECT_TRUE(battery.isCharging());
    EXPECT_GT(battery.percent(), 70.5);
    // An hour is far more than the five percent needs, so an exact 75 shows that charging neither
    // overshoots nor drifts at the limit.
    run(battery, 3600, inputs);
    EXPECT_DOUBLE_EQ(battery.percent(), 75);
    EXPECT_FALSE(battery.isCharging());
    EXPECT_TRUE(battery.poweredByAdapter());
    EXPECT_EQ(battery.minutesToFull(), 0);
}

TEST(BatteryModel, InhibitedChargingHoldsAndAdapterDischargeDrainsWhilePlugged) {
    BatteryModel battery(BatteryProfile{70, 6075, 5590, 10, 60}, 24);
    auto inputs = plugged();
    inputs.chargingInhibited = true;
    run(battery, 600, inputs);
    EXPECT_DOUBLE_EQ(battery.percent(), 60);
    EXPECT_FALSE(battery.isCharging());

    // Charging stays inhibited as well. The pack now carries the load although the adapter is
    // plugged in, so the level falls and the power turns negative.
    inputs.adapterDischarge = true;
    run(battery, 600, inputs);
    // 12 W from a 70 Wh pack for ten minutes is 2.86 %.
    EXPECT_NEAR(battery.percent(), 60 - 12.0 / 70 * 100 / 6, 0.01);
    EXPECT_FALSE(battery.poweredByAdapter());
    EXPECT_LT(battery.powerWatts(), 0);
}

TEST(BatteryModel, TapersAboveEightyPercentAndCountsCycles) {
    BatteryModel low(BatteryProfile{70, 6075, 5590, 10, 50}, 24);
    BatteryModel high(BatteryProfile{70, 6075, 5590, 10, 95}, 24);
    run(low, 60, plugged());
    run(high, 60, plugged());
    // Both packs charge for the same minute, and the one starting at 50 percent must gain more
    // than twice as much as the one starting at 95.
    EXPECT_GT(low.percent() - 50, 2 * (high.percent() - 95));

    BatteryModel drained(BatteryProfile{70, 6075, 5590, 10, 100}, 24);
    auto unplugged = plugged();
    unplugged.adapterConnected = false;
    // 70 W empties a full 70 Wh pack in one hour. The extra minute shows that the level stops at
    // zero, and the one full discharge raises the cycle count from 10 to 11.
    unplugged.systemWatts = 70;
    run(drained, 3600 + 60, unplugged);
    EXPECT_DOUBLE_EQ(drained.percent(), 0);
    EXPECT_EQ(drained.cycleCount(), 11);
}

TEST(BatteryModel, EstimatesAfterAPowerChangeAndHoldsAPinnedTemperature) {
    BatteryModel battery(BatteryProfile{70, 6075, 5590, 10, 50}, 24);
    run(battery, 5, plugged());
    EXPECT_GT(battery.minutesToFull(), 0);
    auto unplugged = plugged();
    unplugged.adapterConnected = false;
    battery.step(1.0, unplugged);
    EXPECT_EQ(battery.minutesToEmpty(), -1) << "the system is still estimating";
    run(battery, 20, unplugged);
    // Half of 70 Wh at 12 W lasts about 175 minutes, well above the bound.
    EXPECT_GT(battery.minutesToEmpty(), 60);

    battery.pinTemperature(41.5);
    run(battery, 600, unplugged);
    EXPECT_DOUBLE_EQ(battery.temperature(), 41.5);
    // No step follows the release, so the lower reading shows that the model kept its own
    // temperature going beneath the pinned one.
    battery.pinTemperature(std::nullopt);
    EXPECT_LT(battery.temperature(), 41.5);
}

}  // namespace
}  // namespace quillmar::platform
