// The battery policy and the lease fallback driving the real charge limiter over its
// replacement SMC, so the limits reach the (fake) hardware as the limiter writes them.
#include <gtest/gtest.h>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"

namespace quillmar::policy {
namespace {

TEST(PolicyEngineOnChargeLimiter, HoldsTheLimitBlocksUnderHeatAndHandsChargingBackWhenTheLeaseLapses) {
    testing::ChargeLimiterHarness h;
    auto& limiter = h.limiter();
    limiter.setSMCForTesting(h.smc);
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC fans;
    platform::CapturedLog console;
    double batteryTemp = 30.0;

    CollisionArbitrator arbitrator(
        std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, h.clock),
        {[&]() -> hardware::SMCControlling& { return fans; }, [] { return true; }, {}, &events});
    PolicyEngine::Collaborators c;
    c.arbitrator = &arbitrator;
    c.eventLog = &events;
    c.clock = &h.clock;
    c.console = &console.log();
    c.readCPUSensorSnapshot = [](platform::Clock::WallTime at) {
        return hardware::CPUSensorSnapshot{50.0, "TC0P", at, true};
    };
    c.readAllTemperatures = [&] {
        hardware::SensorReading battery;
        battery.key = "TB0T";
        battery.category = "Battery";
        battery.value = batteryTemp;
        return std::vector<hardware::SensorReading>{battery};
    };
    c.supportsSafeFanControl = [](int count, bool verified) { return count > 0 && verified; };
    c.hasBattery = [&] { return h.battery->battery; };
    c.batteryPercentage = [&] { return h.battery->percent; };
    c.setSystemSleepDisabled = [](bool) { return true; };
    c.readSystemSleepDisabled = [] { return std::optional<bool>(false); };
    c.enableChargeLimit = [&](int limit, bool drain, bool force, bool hold) {
        return limiter.enableLimit({.limit = limit, .safetyDrain = drain, .holdCharging = hold, .force = force});
    };
    c.disableChargeLimit = [&](bool force) { return limiter.disableLimit(force); };
    c.chargeVanillaReadbackIsVerified = [&] { return limiter.vanillaReadbackIsVerified(); };
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, h.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, h.clock),
                        std::move(c));

    engine.updateConfiguration([](auto& config) {
        config.isBatteryLimitEnabled = true;
        config.targetChargeLimit = 80;
        ++config.batteryPolicyEpoch;
    });
    ASSERT_TRUE(engine.recordAppHeartbeat());
    h.battery->percent = 85;
    engine.manageBattery(engine.takeSnapshot());
    EXPECT_EQ(h.smc->limit, 80);
    EXPECT_FALSE(h.smc->chargingEnabled);
    EXPECT_FALSE(h.smc->adapterDischarge);

    engine.updateConfiguration([](auto& config) {
        config.heatProtectionEnabled = true;
        config.maxBatteryTemp = 35.0;
        ++config.batteryPolicyEpoch;
    });
    batteryTemp = 40.0;
    engine.manageBattery(engine.takeSnapshot());
    EXPECT_TRUE(engine.runtime().isHeatProtectionActive);
    EXPECT_FALSE(h.smc->chargingEnabled);
    EXPECT_TRUE(h.smc->adapterDischarge);  // the same input block as the safety drain

    h.clock.advance(std::chrono::seconds(16));
    engine.tick();
    EXPECT_TRUE(h.smc->isVanilla());
    EXPECT_TRUE(engine.fallbackState().hardwareFallbackActive);
}

}  // namespace
}  // namespace quillmar::policy
