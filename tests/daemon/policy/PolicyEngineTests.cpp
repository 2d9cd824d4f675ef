#include <gtest/gtest.h>

#include <memory>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using Intent = PolicyEngine::FanPolicyIntent;

fancurve::FanCurveSettings testCurve() {
    fancurve::FanCurveSettings curve;
    curve.name = "Test";
    for (auto [t, p] : {std::pair{0.0, 0.0}, {45.0, 35.0}, {60.0, 55.0}, {78.0, 78.0}, {100.0, 100.0}}) {
        curve.points.push_back(fancurve::CurvePoint::make(t, p));
    }
    return curve;
}

struct EngineRig {
    platform::ManualClock clock;
    platform::CapturedLog console;
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC smc;
    std::optional<double> cpuTemp = 50.0;
    std::vector<hardware::SensorReading> readings;
    std::vector<std::string> calls;
    bool hasBattery = true, sleepOK = true, chargeOK = true;
    std::optional<int> batteryLevel = 80;
    std::optional<bool> lastChargeForce;
    std::vector<std::pair<std::string, std::string>> alerts;  // severity, message
    hardware::MemoryPressureSnapshot memory;
    shared::LLMState llm = shared::LLMState::idle;

    CollisionArbitrator arbitrator{
        std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
        {[this]() -> hardware::SMCControlling& { return smc; }, [this] { return cpuTemp.has_value(); }, {}, &events}};
    DeadManSwitch deadManSwitch{std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), arbitrator,
                                events};
    std::unique_ptr<PolicyEngine> engine;

    EngineRig() {
        PolicyEngine::Collaborators c;
        c.arbitrator = &arbitrator;
        c.eventLog = &events;
        c.deadManSwitch = &deadManSwitch;
        c.clock = &clock;
        c.console = &console.log();
        c.refreshSensors = [this] { calls.push_back("refresh"); };
        c.readCPUSensorSnapshot = [this](platform::Clock::WallTime at) {
            hardware::CPUSensorSnapshot s;
            if (cpuTemp) s = {cpuTemp, "TC0P", at, true};
            return s;
        };
        c.readAllTemperatures = [this] { return readings; };
        c.fanRange = [](int) { return platform::SMCFanRange{}; };
        c.supportsSafeFanControl = [](int count, bool verified) { return (count == 1 || count == 2) && verified; };
        c.readMemoryPressure = [this] {
            calls.push_back("memory");
            return memory;
        };
        c.readSSDHealth = [this] {
            calls.push_back("ssd");
            return hardware::SSDHealthSnapshot{};
        };
        c.readPowerSource = [this] {
            calls.push_back("power");
            return hardware::BackendPowerSourceInfo{};
        };
        c.classifyLLMState = [this] {
            calls.push_back("llm");
            return llm;
        };
        c.hasBattery = [this] { return hasBattery; };
        c.setSystemSleepDisabled = [this](bool) { return sleepOK; };
        c.disableChargeLimit = [this](bool force) {
            lastChargeForce = force;
            return chargeOK;
        };
        c.enqueueSafeRestoreAlert = [this](const std::string& severity, const std::string&,
                                           const std::string& message) { alerts.emplace_back(severity, message); };
        c.expireDebugLeaseIfNeeded = [this](PolicyEngine&) {
            calls.push_back("debug");
            return false;
        };
        // The level is read once by the low-battery check, once by the interlocks and once by
        // the battery policy; the first fan-speed read marks the interlocks.
        c.batteryPercentage = [this] {
            calls.push_back("level");
            return batteryLevel;
        };
        c.readSystemSleepDisabled = [] { return std::optional<bool>(false); };
        c.chargeVanillaReadbackIsVerified = [] { return true; };
        c.readFanRPM = [this](int fan) {
            if (fan == 0) calls.push_back("interlock");
            return 0;
        };
        c.enableChargeLimit = [this](int limit, bool, bool, bool) {
            calls.push_back("limit:" + std::to_string(limit));
            return true;
        };
        engine = std::make_unique<PolicyEngine>(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock), std::move(c));
    }

    void withLease() { engine->setLastAppHeartbeat(clock.now()); }
    void curvePolicy() {
        engine->updateConfiguration([](auto& config) {
            config.fanPolicyEnabled = true;
            config.currentCurve = testCurve();
        });
    }
    std::vector<const testing::RecordingPolicyEventLog::Decision*> decisionsFor(const std::string& policy) const {
        std::vector<const testing::RecordingPolicyEventLog::Decision*> out;
        for (const auto& d : events.decisions) {
            if (d.policyId == policy) out.push_back(&d);
        }
        return out;
    }
};

struct PolicyEngineTest : ::testing::Test, EngineRig {};

TEST(PolicyEngineCurve, InterpolatesAndClampsAtTheEnds) {
    const auto curve = testCurve();
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(52.5, curve), 45.0);
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(120, curve), 100.0);
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(-5, curve), 0.0);
    fancurve::FanCurveSettings single;
    single.points = {fancurve::CurvePoint::make(50, 40)};
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(10, single), 40.0);
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(90, single), 40.0);
    EXPECT_DOUBLE_EQ(PolicyEngine::evaluateCurve(50, fancurve::FanCurveSettings{}), 0.0);
}

TEST(PolicyEngineCurve, FanTargetsForCount) {
    EXPECT_EQ(PolicyEngine::fanTargets(2, 2500), (std::vector<FanTarget>{{0, true, 2500}, {1, true, 2500}}));
    EXPECT_EQ(PolicyEngine::fanTargets(2, 0), (std::vector<FanTarget>{{0, false, {}}, {1, false, {}}}));
    EXPECT_TRUE(PolicyEngine::fanTargets(3, 2500).empty());
}

TEST_F(PolicyEngineTest, CurveFollowsTemperatureWithSmoothing) {
    withLease();
    curvePolicy();
    cpuTemp = 52.5;  // 45 %
    engine->tick();
    EXPECT_EQ(smc.targetRPM[0], 1200 + 2160);  // 45 % of the default 1200…6000 range
    EXPECT_EQ(smc.targetRPM[1], 3360);
    cpuTemp = 90.0;  // raw ≈ 90.9 %, smoothed 0.3 × raw + 0.7 × 45
    engine->tick();
    const double raw = 78 + (90.0 - 78) / 22 * 22;
    const double smoothed = 0.3 * raw + 0.7 * 45.0;
    EXPECT_DOUBLE_EQ(*engine->runtime().smoothedLeftPercent, smoothed);
    EXPECT_EQ(smc.targetRPM[0], 1200 + static_cast<int>(smoothed / 100 * 4800));
    const auto curveEvents = decisionsFor("fan.curve");
    ASSERT_EQ(curveEvents.size(), 2u);
    EXPECT_EQ(curveEvents[1]->snapshot["raw_left_percent"], raw);
    EXPECT_EQ(curveEvents[1]->trigger, "policy_tick");
}

TEST_F(PolicyEngineTest, SurvivalFloorAndSmartTargets) {
    withLease();
    engine->updateConfiguration([](auto& config) {
        config.fanPolicyEnabled = true;
        config.currentCurve = testCurve();
        config.currentCurve.points = {fancurve::CurvePoint::make(0, 10), fancurve::CurvePoint::make(120, 10)};
        config.smartTargetConfig.targets = {{"TCHP", 70.0}};
    });
    readings = {{shared::Uuid::random(), "TCHP", "Charger", "Other", 87.5}};
    cpuTemp = 40.0;
    engine->tick();
    auto survival = decisionsFor("fan.survival_override");
    ASSERT_EQ(survival.size(), 1u);
    EXPECT_EQ(survival[0]->snapshot["effective_temp"], 100.0);
    EXPECT_EQ(survival[0]->snapshot["smart_target_sensor"], "TCHP");
    EXPECT_EQ(survival[0]->snapshot["left_percent"], 80.0);
}

TEST_F(PolicyEngineTest, SurvivalThrottlingEntersAndReleases) {
    PolicyEngine::PolicySnapshot config;
    config.survivalThrottlingConfig = {true, 95.0, 85.0};
    engine->updateSurvivalThrottlingIfNeeded(94.9, config);
    EXPECT_FALSE(engine->runtime().isSurvivalThrottlingActive);
    engine->updateSurvivalThrottlingIfNeeded(95.0, config);
    EXPECT_TRUE(engine->runtime().isSurvivalThrottlingActive);
    engine->updateSurvivalThrottlingIfNeeded(90.0, config);
    EXPECT_TRUE(engine->runtime().isSurvivalThrottlingActive);
    engine->updateSurvivalThrottlingIfNeeded(85.0, config);
    EXPECT_FALSE(engine->runtime().isSurvivalThrottlingActive);
    const auto records = decisionsFor("thermal.survival_throttling");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->action, "enter_throttle");
    EXPECT_EQ(records[1]->trigger, "temp <= cooldown");
}

TEST_F(PolicyEngineTest, MissingCPUSensorReturnsFansToAutomatic) {
    withLease();
    curvePolicy();
    smc.manual = {{0, true}, {1, true}};
    cpuTemp.reset();
    engine->tick();
    EXPECT_TRUE(smc.allAutomatic());
    EXPECT_TRUE(smc.targetRPM.empty());
    EXPECT_FALSE(decisionsFor("fan.restore_auto").empty());
}

TEST_F(PolicyEngineTest, LapsedLeaseSkipsBatteryAndFans) {
    curvePolicy();
    engine->updateConfiguration([](auto& config) { config.isBatteryLimitEnabled = true; });
    for (int i = 0; i < 5; ++i) engine->tick();
    EXPECT_TRUE(smc.targetRPM.empty());
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("limit:", 0) == 0; }), 0);
    ASSERT_EQ(events.restores.size(), 1u);  // one return to vanilla, then the fallback holds
    EXPECT_EQ(events.restores[0].reason, "app heartbeat expired");
    withLease();
    clock.advance(std::chrono::milliseconds(15100));  // the lease holds for 15 s exactly
    engine->tick();
    EXPECT_TRUE(smc.targetRPM.empty());
}

TEST_F(PolicyEngineTest, TickRunsItsStepsInOrder) {
    withLease();
    for (int i = 0; i < 5; ++i) {
        calls.clear();
        engine->tick();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"debug", "refresh", "memory", "ssd", "power", "level", "level",
                                               "interlock", "llm", "level"}));
    EXPECT_EQ(engine->runtime().tickCount, 5u);
}

TEST_F(PolicyEngineTest, EarlyExitsAndShutdown) {
    withLease();
    curvePolicy();
    batteryLevel = 10;  // below the 30 % cut-off on battery power: held at vanilla
    engine->tick();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "interlock"), 0);
    EXPECT_TRUE(smc.targetRPM.empty());
    batteryLevel = 80;
    engine->beginShutdown();
    calls.clear();
    smc.writes.clear();
    engine->tick();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(smc.writes.empty());
}

TEST_F(PolicyEngineTest, PolicyOffRestoresManualFansOnceThenIdles) {
    withLease();
    smc.manual = {{0, true}};
    engine->tick();
    EXPECT_TRUE(smc.allAutomatic());
    const auto writes = smc.writes.size();
    engine->tick();
    engine->tick();
    EXPECT_EQ(smc.writes.size(), writes);
}

TEST_F(PolicyEngineTest, InferencingBoostBeatsDisabledPolicy) {
    withLease();
    engine->updateConfiguration([](auto& config) { config.smartAppPresetEnabled = true; });
    llm = shared::LLMState::inferencing;
    for (int i = 0; i < 5; ++i) engine->tick();
    const auto boost = decisionsFor("fan.llm_boost");
    ASSERT_EQ(boost.size(), 1u);
    EXPECT_EQ(boost[0]->snapshot["llm_state"], "Inferencing");
    EXPECT_TRUE(smc.manual[0]);
}

TEST_F(PolicyEngineTest, HeatRampFollowsBatteryTemperature) {
    struct Case {
        double battery;
        double percent;
    };
    for (auto c : {Case{42.5, 55.0}, Case{50.0, 75.0}, Case{60.0, 75.0}, Case{30.0, 35.0}}) {
        engine->applyHeatProtectionFanRamp(c.battery, 35.0);
        const auto& e = events.decisions.back();
        EXPECT_EQ(e.policyId, "interlock.battery_heat_protection.fan");
        EXPECT_DOUBLE_EQ(e.snapshot["fan_percent"].get<double>(), c.percent) << c.battery;
        EXPECT_EQ(e.snapshot["targets"][0]["rank"], 0);
    }
}

TEST_F(PolicyEngineTest, ResetToVanillaReportsWhatRemains) {
    struct Case {
        bool battery, sleep, fans, charge;
        std::vector<std::string> remaining;
        std::vector<std::string> attempted;
    };
    const Case cases[] = {
        {true, true, true, true, {}, {"fan_auto", "charge_enable", "sleep_enable"}},
        {false, true, true, false, {}, {"fan_auto", "sleep_enable"}},
        {true, true, false, true, {"fan_auto"}, {"fan_auto", "charge_enable", "sleep_enable"}},
        {true, false, true, false, {"sleep_enable", "charge_enable"}, {"fan_auto", "charge_enable", "sleep_enable"}},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.hasBattery = c.battery;
        rig.sleepOK = c.sleep;
        rig.chargeOK = c.charge;
        if (!c.fans) rig.smc.fanCount.reset();
        const bool ok = rig.engine->resetToVanilla("test reason", true, false);
        EXPECT_EQ(ok, c.remaining.empty());
        ASSERT_EQ(rig.events.restores.size(), 1u);
        EXPECT_EQ(rig.events.restores[0].remaining, c.remaining);
        EXPECT_EQ(rig.events.restores[0].attempted, c.attempted);
        EXPECT_EQ(rig.events.restores[0].result, c.remaining.empty() ? "success" : "partial");
        ASSERT_EQ(rig.alerts.size(), 1u);
        EXPECT_EQ(rig.alerts[0].first, c.remaining.empty() ? "warning" : "critical");
        EXPECT_EQ(rig.lastChargeForce.has_value(), c.battery);
        EXPECT_EQ(rig.engine->runtime().lastFanPolicyEnabled, !c.fans);
        EXPECT_EQ(rig.decisionsFor("runtime.dead_man_switch").size(), c.remaining.empty() ? 1u : 0u);
        EXPECT_TRUE(rig.engine->fallbackState().hardwareFallbackActive);
    }
    EngineRig rig;
    rig.chargeOK = false;
    rig.engine->resetToVanilla("x", true, false);
    EXPECT_EQ(rig.alerts[0].second,
              "Quillmar kept runtime ownership fenced because some controls did not return to macOS defaults. "
              "reason=x, remaining=[\"charge_enable\"]");
}

TEST_F(PolicyEngineTest, StartupResetQueuesNoAlertOnlyForPlainStartupReason) {
    curvePolicy();
    engine->resetToVanilla("daemon startup", false, false);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(lastChargeForce, false);
    EXPECT_FALSE(engine->takeSnapshot().fanPolicyEnabled);
    EXPECT_EQ(engine->takeSnapshot().currentCurve.name, "Test");  // the curve itself is kept
    engine->prepareForDaemonStartup();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(engine->fallbackState().hardwareFallbackReason, "daemon startup awaiting authenticated app heartbeat");
}

TEST_F(PolicyEngineTest, DeadManSwitchOpensTheArbitratorBeforeItsStart) {
    arbitrator.suspend("hold");
    deadManSwitch.willEnterSafeFallback("app heartbeat expired");
    EXPECT_FALSE(arbitrator.suspendedReason());
    const auto n = events.decisions.size();
    EXPECT_EQ(events.decisions[n - 2].action, "resume_writes");
    EXPECT_EQ(events.decisions[n - 1].action, "safe_fallback_start");
    EXPECT_EQ(events.decisions[n - 1].resultState, "pending");
    deadManSwitch.didCompleteSafeFallback("done");
    EXPECT_EQ(events.decisions.back().snapshot["last_fallback_reason"], "app heartbeat expired");
    EXPECT_FALSE(deadManSwitch.lastFallbackReason());
    deadManSwitch.didCompleteSafeFallback("again");  // a completion without a start is still recorded
    EXPECT_EQ(events.decisions.back().snapshot["last_fallback_reason"], "again");
}

}  // namespace
}  // namespace quillmar::policy

namespace quillmar::policy {
namespace {

TEST_F(PolicyEngineTest, TestHooksSetPolicyAndShutdownRefusesChanges) {
    engine->setChargeProtectorStateForTesting(true, true, clock.now());
    engine->resetToVanilla("x", false, false);
    engine->setBatteryPolicyForTesting(true, 70, true, 9, true, 38.0, false);
    auto config = engine->takeSnapshot();
    EXPECT_TRUE(config.isBatteryLimitEnabled);
    EXPECT_EQ(config.targetChargeLimit, 70);
    EXPECT_EQ(config.chargeProtectorDropPercent, 5);
    EXPECT_EQ(config.batteryPolicyEpoch, 1);
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);
    EXPECT_FALSE(engine->batteryRuntimeState().isChargeProtectorDropping);  // cleared by the reset
    engine->setSystemSleepPolicyForTesting(true, 25);
    config = engine->takeSnapshot();
    EXPECT_TRUE(config.systemSleepDisabledByQuillmar && config.systemSleepUserIntent);
    EXPECT_EQ(config.sleepBatteryCutoffPercent, PolicyEngine::normalizedSleepBatteryCutoff(25));
    engine->beginShutdown();
    EXPECT_FALSE(engine->updateConfiguration([](auto& c) { c.fanPolicyEnabled = true; }));
    EXPECT_FALSE(engine->takeSnapshot().fanPolicyEnabled);
}

}  // namespace
}  // namespace quillmar::policy

namespace quillmar::policy {
namespace {

TEST(PolicyEngineLease, LapsedLeaseUndoesADirectFanOverrideOnce) {
    EngineRig rig;
    PolicyEngine::Collaborators c;
    c.arbitrator = &rig.arbitrator;
    c.eventLog = &rig.events;
    c.deadManSwitch = &rig.deadManSwitch;
    c.clock = &rig.clock;
    c.console = &rig.console.log();
    c.hasBattery = [] { return false; };
    c.setSystemSleepDisabled = [](bool) { return true; };
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
                        std::move(c));
    rig.smc.manual = {{0, true}, {1, true}};
    ASSERT_TRUE(engine.recordDirectFanOverrideForLease());
    rig.clock.advance(std::chrono::seconds(16));
    engine.tick();
    EXPECT_TRUE(rig.smc.allAutomatic());
    EXPECT_EQ(rig.events.restores.size(), 1u);
    EXPECT_EQ(rig.events.restores[0].reason, "app heartbeat expired");
    engine.tick();
    EXPECT_EQ(rig.events.restores.size(), 1u);  // already at vanilla: nothing more
    const auto dms = rig.decisionsFor("runtime.dead_man_switch");
    ASSERT_EQ(dms.size(), 2u);
    EXPECT_EQ(dms[0]->action, "safe_fallback_start");
    EXPECT_EQ(dms[1]->action, "safe_fallback_complete");
}

}  // namespace
}  // namespace quillmar::policy

namespace quillmar::policy {
namespace {

TEST(PolicyEngineTimer, FirstTickRunsAtOnceThenEverySecond) {
    platform::ManualClock clock;
    platform::CapturedLog console;
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC smc;
    CollisionArbitrator arbitrator(
        std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
        {[&]() -> hardware::SMCControlling& { return smc; }, [] { return true; }, {}, &events});
    PolicyEngine::Collaborators c;
    c.arbitrator = &arbitrator;
    c.eventLog = &events;
    c.clock = &clock;
    c.console = &console.log();
    auto runtime = std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock);
    auto& queue = *runtime;
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
                        std::move(runtime), std::move(c));
    engine.start();
    queue.runUntilIdle();
    EXPECT_EQ(engine.runtime().tickCount, 1u);
    queue.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(engine.runtime().tickCount, 1u);
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(engine.runtime().tickCount, 2u);
    EXPECT_TRUE(console.contains("PolicyEngine: Starting background control loop..."));
}

}  // namespace
}  // namespace quillmar::policy
