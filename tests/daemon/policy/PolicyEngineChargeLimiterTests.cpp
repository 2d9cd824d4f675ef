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
    ApplyState applyState() override {
        auto applied = h.limiter().lastApplyWithGeneration();
        return {applied.generation, std::move(applied.record)};
    }
};

// The engine on the harness's limiter and SMC, with a valid lease.
struct LimiterRig {
    testing::ChargeLimiterHarness h;
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC fans;
    testing::FixedCPUSensor cpuSensor;
    platform::CapturedLog console;
    double batteryTemp = 30.0;
    CollisionArbitrator arbitrator{std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, h.clock),
                                   {fans, cpuSensor, events, &h.clock}};
    DeadManSwitch deadManSwitch{std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, h.clock),
                                arbitrator, events};
    LimiterHardware hw{h, batteryTemp};
    PolicyEngine engine{std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, h.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, h.clock),
                        hw.collaborators(arbitrator, deadManSwitch, events, h.clock, console.log())};

    LimiterRig() { h.limiter().setSMCForTesting(h.smc); }
    // The limit switched on at `limit`, and an app whose heartbeat lets the policy act; false
    // when the heartbeat is refused.
    bool holdLimitOf(int limit) {
        engine.updateConfiguration([limit](auto& config) {
            config.isBatteryLimitEnabled = true;
            config.targetChargeLimit = limit;
            ++config.batteryPolicyEpoch;
        });
        return engine.recordAppHeartbeat();
    }
    std::vector<testing::RecordingPolicyEventLog::Decision> decisionsOf(const std::string& policy) const {
        std::vector<testing::RecordingPolicyEventLog::Decision> found;
        for (const auto& d : events.decisions)
            if (d.policyId == policy) found.push_back(d);
        return found;
    }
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

// The decision log tells what the hardware did with each battery decision: a limit the Mac
// refused is logged as failed with the reason, not as a change that took place, and a standing
// limit is logged again only when the hardware's answer changes.
TEST(PolicyEngineOnChargeLimiter, ABatteryDecisionIsLoggedWithWhatItsWriteCameTo) {
    LimiterRig rig;
    ASSERT_TRUE(rig.holdLimitOf(80));
    rig.h.battery->percent = 85;
    rig.h.smc->failing = {"charging"};
    for (int pass = 0; pass < 3; ++pass) rig.engine.manageBattery(rig.engine.takeSnapshot());
    EXPECT_TRUE(rig.h.smc->chargingEnabled);  // the battery kept charging
    auto logged = rig.decisionsOf("battery.standard_limit");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].action, "enable_limit");
    EXPECT_EQ(logged[0].resultState, "failed");
    EXPECT_EQ(logged[0].snapshot["apply_reason"], "hardware_refused");
    EXPECT_EQ(logged[0].snapshot["apply_status"], "partial");
    EXPECT_EQ(logged[0].snapshot["target_limit"], 80);
    EXPECT_NE(logged[0].summary, "충전 제한 정책을 적용합니다.");

    rig.h.smc->failing.clear();  // the Mac takes the write again
    for (int pass = 0; pass < 3; ++pass) rig.engine.manageBattery(rig.engine.takeSnapshot());
    EXPECT_FALSE(rig.h.smc->chargingEnabled);
    logged = rig.decisionsOf("battery.standard_limit");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].resultState, "applied");
    EXPECT_FALSE(logged[1].snapshot.contains("apply_reason"));
    EXPECT_EQ(logged[1].summary, "충전 제한 정책을 적용합니다.");

    // The charge protector's decisions carry their outcome too.
    rig.engine.updateConfiguration([](auto& config) {
        config.chargeProtectorEnabled = true;
        ++config.batteryPolicyEpoch;
    });
    rig.h.battery->percent = 70;  // below the limit: charging is to resume, and the Mac refuses
    rig.h.smc->failing = {"charging"};
    rig.engine.manageBattery(rig.engine.takeSnapshot());
    EXPECT_FALSE(rig.h.smc->chargingEnabled);
    const auto protector = rig.decisionsOf("battery.charge_protector");
    ASSERT_EQ(protector.size(), 1u);
    EXPECT_EQ(protector[0].resultState, "failed");
    EXPECT_EQ(protector[0].snapshot["apply_reason"], "hardware_refused");
}

// A safety state of the limiter answers instead of the policy's write: blocked, with why.
TEST(PolicyEngineOnChargeLimiter, ALimitTheSafetyStateTookOverIsLoggedAsBlocked) {
    LimiterRig rig;
    ASSERT_TRUE(rig.holdLimitOf(80));
    rig.h.battery->percent = 8;  // deep discharge: charging is handed back whatever the limit
    rig.engine.manageBattery(rig.engine.takeSnapshot());
    const auto logged = rig.decisionsOf("battery.standard_limit");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].resultState, "blocked");
    EXPECT_EQ(logged[0].snapshot["apply_reason"], "battery_low");
}

}  // namespace
}  // namespace quillmar::policy
