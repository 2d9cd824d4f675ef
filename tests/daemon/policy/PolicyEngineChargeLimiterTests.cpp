// The battery policy and the lease fallback driving the real charge limiter over its
// replacement SMC, so the limits reach the (fake) hardware as the limiter writes them.
#include <gtest/gtest.h>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"

namespace quillmar::policy {
namespace {

// The charge limiter and the battery status of the harness behind the policy's ports, with a
// battery sensor the test sets.
struct LimiterHardware final : testing::FakePolicyHardware {
    LimiterHardware(testing::ChargeLimiterHarness& h, const double& batteryTemp) : h(h), batteryTemp(batteryTemp) {
        cpuTemp = 50.0;
        fanControlAllowed = true;
        sleepWriteOK = true;
        sleepReadback = false;
    }
    testing::ChargeLimiterHarness& h;
    const double& batteryTemp;

    std::vector<hardware::SensorReading> readings() override {
        hardware::SensorReading battery;
        battery.key = "TB0T";
        battery.category = "Battery";
        battery.value = batteryTemp;
        return {battery};
    }
    bool hasBattery() override { return h.battery->battery; }
    std::optional<int> batteryPercentage() override { return h.battery->percent; }
    bool enableLimit(const hardware::ChargeLimitRequest& r) override { return h.limiter().enableLimit(r); }
    bool disableLimit(bool force) override { return h.limiter().disableLimit(force); }
    bool vanillaReadbackIsVerified() override { return h.limiter().vanillaReadbackIsVerified(); }
};

TEST(PolicyEngineOnChargeLimiter, HoldsTheLimitBlocksUnderHeatAndHandsChargingBackWhenTheLeaseLapses) {
    testing::ChargeLimiterHarness h;
    auto& limiter = h.limiter();
    limiter.setSMCForTesting(h.smc);
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC fans;
    testing::FixedCPUSensor cpuSensor;
    platform::CapturedLog console;
    double batteryTemp = 30.0;

    CollisionArbitrator arbitrator(std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, h.clock),
                                   {fans, cpuSensor, events, &h.clock});
    DeadManSwitch deadManSwitch(std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, h.clock),
                                arbitrator, events);
    LimiterHardware hw(h, batteryTemp);
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, h.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, h.clock),
                        hw.collaborators(arbitrator, deadManSwitch, events, h.clock, console.log()));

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
    EXPECT_TRUE(engine.runtimeState().isHeatProtectionActive);
    EXPECT_FALSE(h.smc->chargingEnabled);
    EXPECT_TRUE(h.smc->adapterDischarge);  // the same input block as the safety drain

    h.clock.advance(std::chrono::seconds(16));
    engine.tick();
    EXPECT_TRUE(h.smc->isVanilla());
    EXPECT_TRUE(engine.fallbackState().hardwareFallbackActive);
}

}  // namespace
}  // namespace quillmar::policy
