// The battery policy, the app lease, sleep prevention and the safety returns of the policy
// engine, on fakes: a fan SMC in memory, a recording charge limiter and a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "daemon/policy/BatteryPolicy.h"
#include "daemon/policy/ChargeApplyOutcome.h"
#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/SafetyDrain.h"
#include "daemon/store/SleepBatteryCutoff.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using Snapshot = PolicyEngine::PolicySnapshot;

struct LimiterCall {
    bool enable = false;  // false: disableLimit
    int limit = 0;
    bool safetyDrain = false, force = false, hold = false;
    friend bool operator==(const LimiterCall&, const LimiterCall&) = default;
};
LimiterCall enable(int limit, bool drain, bool force, bool hold) {
    return {true, limit, drain, force, hold};
}
LimiterCall disable(bool force) {
    return {false, 0, false, force, false};
}
void PrintTo(const LimiterCall& c, std::ostream* os) {
    *os << (c.enable ? "enable(" + std::to_string(c.limit) + (c.safetyDrain ? ",drain" : "") + (c.hold ? ",hold" : "")
                     : std::string("disable("))
        << (c.force ? ",force)" : ")");
}

hardware::SensorReading reading(const std::string& key, const std::string& category, double value) {
    hardware::SensorReading r;
    r.key = key;
    r.label = key;
    r.category = category;
    r.value = value;
    return r;
}

struct BatteryRig {
    platform::ManualClock clock;
    platform::CapturedLog console;
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC smc;
    bool hasBattery = true;
    bool batteryKnown = true;  // false: the hardware does not say whether there is one
    std::optional<int> level = 70;
    std::optional<double> batteryTemp = 30.0;
    bool external = false;
    bool sleepDisabled = false;
    bool sleepWriteOK = true;
    std::vector<bool> sleepWrites;
    std::optional<double> amperage;
    std::optional<double> memoryMB;
    std::vector<LimiterCall> limiter;
    json applyRecord = {{"status", "success"}};  // what the limiter records for each call
    std::function<void()> toolRun;               // runs as the limiter's tool would, before it records
    int sensorPasses = 0;                        // the ticks' sensor refreshes

    // The hardware as the fields above say: a recording charge limiter, a sleep flag that
    // follows the writes that succeed, and a battery sensor beside the CPU's.
    struct Hardware final : testing::FakePolicyHardware {
        explicit Hardware(BatteryRig& rig) : rig(rig) {
            cpuTemp = 50.0;
            fanControlAllowed = true;
        }
        BatteryRig& rig;

        void refresh() override { ++rig.sensorPasses; }
        std::vector<hardware::SensorReading> readings() override {
            std::vector<hardware::SensorReading> readings{reading("TC0P", "CPU", 50.0)};
            if (rig.batteryTemp) readings.push_back(reading("TB0T", "Battery", *rig.batteryTemp));
            return readings;
        }
        hardware::BackendPowerSourceInfo powerSource() override {
            hardware::BackendPowerSourceInfo info;
            info.powerSourceState = rig.external ? "AC Power" : "Battery Power";
            return info;
        }
        bool hasBattery() override { return rig.hasBattery; }
        std::optional<bool> batteryPresence() override {
            return rig.batteryKnown ? std::optional<bool>(rig.hasBattery) : std::nullopt;
        }
        std::optional<int> batteryPercentage() override { return rig.level; }
        bool setSystemSleepDisabled(bool disabled) override {
            rig.sleepWrites.push_back(disabled);
            if (rig.sleepWriteOK) rig.sleepDisabled = disabled;
            return rig.sleepWriteOK;
        }
        std::optional<bool> readSystemSleepDisabled() override { return rig.sleepDisabled; }
        bool disableLimit(bool force) override {
            rig.limiter.push_back(disable(force));
            return true;
        }
        bool enableLimit(const hardware::ChargeLimitRequest& r) override {
            if (rig.toolRun) rig.toolRun();
            using Mode = hardware::ChargeLimitRequest::Mode;
            rig.limiter.push_back(enable(r.limit, r.mode == Mode::safetyDrain, r.force, r.mode == Mode::holdCharging));
            chargeApply = {chargeApply.generation + 1, rig.applyRecord};
            return true;
        }
        bool vanillaReadbackIsVerified() override { return true; }
        std::optional<double> batteryAmperage() override { return rig.amperage; }
        std::optional<double> daemonMemoryMB() override { return rig.memoryMB; }
    };

    Hardware hw{*this};
    testing::FixedCPUSensor cpuSensor;
    CollisionArbitrator arbitrator{std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
                                   {smc, cpuSensor, events, &clock}};
    DeadManSwitch deadManSwitch{std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), arbitrator,
                                events};
    std::unique_ptr<PolicyEngine> engine;

    BatteryRig() { build(nullptr); }

    // The engine built again with a battery lane of its own, which is returned.
    std::shared_ptr<platform::SerialQueue> withBatteryLane() {
        auto lane = std::make_shared<platform::SerialQueue>(PolicyEngine::kBatteryLaneLabel);
        build(lane);
        return lane;
    }
    void build(std::shared_ptr<platform::DispatchQueue> lane) {
        auto collaborators = hw.collaborators(arbitrator, deadManSwitch, events, clock, console.log());
        collaborators.batteryLane = std::move(lane);
        engine = std::make_unique<PolicyEngine>(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock), collaborators);
    }

    void configure(const std::function<void(Snapshot&)>& change) {
        engine->updateConfiguration([&](Snapshot& config) {
            change(config);
            ++config.batteryPolicyEpoch;
        });
    }
    // One battery decision from a fresh snapshot; returns the limiter calls it made.
    std::vector<LimiterCall> manage() {
        limiter.clear();
        engine->manageBattery(engine->takeSnapshot());
        return limiter;
    }
    std::vector<std::string> triggers(const std::string& policy) const {
        std::vector<std::string> out;
        for (const auto& d : events.decisions) {
            if (d.policyId == policy) out.push_back(d.trigger);
        }
        return out;
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) engine->tick();
    }
};

struct BatteryPolicyTest : ::testing::Test, BatteryRig {};

TEST_F(BatteryPolicyTest, StaleSnapshotAndMissingBattery) {
    configure([](auto& c) { c.isBatteryLimitEnabled = true; });
    const auto stale = engine->takeSnapshot();
    configure([](auto&) {});
    engine->manageBattery(stale);
    EXPECT_TRUE(limiter.empty());
    EXPECT_TRUE(events.decisions.empty());

    hasBattery = false;
    EXPECT_TRUE(manage().empty());
    manage();
    EXPECT_EQ(triggers("battery.hardware_gate").size(), 1u);
    hasBattery = true;
    manage();
    hasBattery = false;
    manage();
    EXPECT_EQ(triggers("battery.hardware_gate").size(), 2u);
}

// A Mac whose hardware does not answer may well have a battery: the pass does nothing to it and
// says that the hardware could not tell, once until it answers again; never that there is none.
TEST_F(BatteryPolicyTest, AnUnreachableControllerIsNotAMacWithoutBattery) {
    configure([](auto& c) { c.isBatteryLimitEnabled = true; });
    batteryKnown = false;
    EXPECT_TRUE(manage().empty());
    EXPECT_TRUE(manage().empty());
    EXPECT_EQ(triggers("battery.hardware_gate"), std::vector<std::string>{"battery_state_unreadable"});
    const auto& record = events.decisions.back();
    EXPECT_EQ(record.snapshot, (json{{"hardware_reachable", false}}));
    EXPECT_EQ(record.summary,
              "하드웨어가 응답하지 않아 배터리 유무를 확인하지 못했습니다. 응답이 돌아올 때까지 배터리 제어를 실행하지 "
              "않습니다.");

    // Answering again with a battery, the limit applies; unreachable once more, said once more.
    batteryKnown = true;
    EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));
    batteryKnown = false;
    manage();
    // Then the hardware answers that there is none: that is what the record says.
    batteryKnown = true;
    hasBattery = false;
    manage();
    EXPECT_EQ(
        triggers("battery.hardware_gate"),
        (std::vector<std::string>{"battery_state_unreadable", "battery_state_unreadable", "battery_not_present"}));
    EXPECT_EQ(events.decisions.back().summary, "배터리가 없는 Mac으로 판단되어 배터리 제어를 실행하지 않았습니다.");
}

TEST_F(BatteryPolicyTest, PlainLimitHoldsTheLimitAndNothingOnReleasesCharging) {
    EXPECT_EQ(manage(), (std::vector{disable(false)}));
    EXPECT_TRUE(events.decisions.empty());

    configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.targetChargeLimit = 80;
    });
    EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));
    ASSERT_EQ(events.decisions.size(), 1u);
    const auto& record = events.decisions.back();
    EXPECT_EQ(record.policyId, "battery.standard_limit");
    EXPECT_EQ(record.snapshot["power_only_state"], "charging_to_target");
    EXPECT_EQ(record.snapshot["power_only_at_target"], false);
    EXPECT_EQ(record.snapshot["battery_temp"], 30.0);
    level = 8;
    EXPECT_EQ(manage(), (std::vector{enable(80, false, true, false)}));  // forced at 10 % or less
}

TEST_F(BatteryPolicyTest, AStandingLimitIsCarriedOutEveryPassButLoggedOnlyWhenItChanges) {
    configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.targetChargeLimit = 80;
    });
    const auto loggedLimits = [&] {
        std::vector<int> limits;
        for (const auto& d : events.decisions)
            if (d.policyId == "battery.standard_limit") limits.push_back(d.snapshot["target_limit"].get<int>());
        return limits;
    };
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));
    EXPECT_EQ(loggedLimits(), (std::vector{80}));

    configure([](auto& c) { c.targetChargeLimit = 85; });  // a new limit is a new decision
    manage();
    manage();
    EXPECT_EQ(loggedLimits(), (std::vector{80, 85}));

    configure([](auto& c) { c.isBatteryLimitEnabled = false; });  // off and on again logs again
    manage();
    configure([](auto& c) { c.isBatteryLimitEnabled = true; });
    manage();
    EXPECT_EQ(loggedLimits(), (std::vector{80, 85, 85}));
}

// What the limiter's apply record says of a write, as the decision log carries it.
TEST(ChargeApplyOutcomeTest, TheLimitersRecordSaysWhetherTheWriteWasAppliedAndWhyNot) {
    struct Case {
        const char* name;
        json record;
        const char* result;
        const char* reason;
    };
    const Case cases[] = {
        {"success", {{"status", "success"}, {"operation", "battery_cli_maintain"}}, "applied", ""},
        {"only the light failed", {{"status", "partial"}, {"charge_indicator_controlled", true}}, "applied", ""},
        {"writes refused",
         {{"status", "partial"}, {"operation", "maintain"}, {"charge_indicator_controlled", false}},
         "failed",
         "hardware_refused"},
        {"helper stopped",
         {{"status", "error"},
          {"operation", "battery_cli_maintain"},
          {"error_code", "ERR_BATTERY_HELPER_EXIT"},
          {"helper_recovery", "terminated_and_retry_pending"}},
         "failed",
         "helper_stopped"},
        {"no helper", {{"status", "error"}, {"operation", "battery_cli_unavailable"}}, "failed", "helper_missing"},
        {"thermal lockout", {{"status", "success"}, {"operation", "thermal_lockout"}}, "blocked", "battery_hot"},
        {"deep discharge", {{"status", "partial"}, {"operation", "deep_discharge_recovery"}}, "blocked", "battery_low"},
        {"optimised charging", {{"status", "yield"}, {"operation", "apple_obc_yield"}}, "blocked", "system_charging"},
        {"unsupported", {{"status", "error"}, {"error_code", "ERR_HARDWARE_UNSUPPORTED"}}, "blocked", "unsupported"},
        {"nothing applied yet", {{"status", "unknown"}}, "failed", "hardware_refused"},
        {"not a record", json(nullptr), "failed", "hardware_refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = ChargeApplyOutcome::of(c.record);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reason, c.reason);
        json snapshot = json::object();
        outcome.describeIn(snapshot, c.record);
        EXPECT_EQ(snapshot["apply_result"], c.result);
        EXPECT_EQ(snapshot.contains("apply_reason"), !outcome.applied());
        EXPECT_EQ(outcome.summary("kept") == "kept", outcome.applied());
    }
}

TEST_F(BatteryPolicyTest, UnknownLevelAndOutOfRangeValuesAreNotTrusted) {
    configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.targetChargeLimit = 150;
    });
    EXPECT_EQ(manage(), (std::vector{enable(100, false, false, false)}));
    level.reset();  // neither full nor low: the limiter keeps what it was last asked
    EXPECT_TRUE(manage().empty());

    configure([](auto& c) {
        c.heatProtectionEnabled = true;
        c.maxBatteryTemp = std::nan("");
    });
    batteryTemp = 26.0;  // a NaN threshold falls back to the lowest accepted one, 25 °C
    level = 70;
    EXPECT_EQ(manage(), (std::vector{enable(100, true, false, false)}));
    EXPECT_TRUE(engine->runtimeState().isHeatProtectionActive);
}

TEST_F(BatteryPolicyTest, HeatProtectionHysteresisAndMissingSensor) {
    configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.heatProtectionEnabled = true;
        c.maxBatteryTemp = 35.0;
    });
    struct Step {
        std::optional<double> temp;
        bool active;
    };
    // 36.0 engages, 35.5 holds, a missing sensor holds, 35.0 releases.
    for (const Step step :
         {Step{35.9, false}, Step{36.0, true}, Step{35.5, true}, Step{std::nullopt, true}, Step{35.0, false}}) {
        batteryTemp = step.temp;
        const auto calls = manage();
        EXPECT_EQ(engine->runtimeState().isHeatProtectionActive, step.active) << step.temp.value_or(-1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], step.active ? enable(80, true, false, false) : enable(80, false, false, false));
    }
    EXPECT_EQ(triggers("battery.heat_protection"),
              (std::vector<std::string>{"battery_temp >= target_temp_plus_margin", "battery_temp_above_target",
                                        "battery_temp_above_target", "battery_temp_above_target"}));
    ASSERT_EQ(events.restores.size(), 1u);
    EXPECT_EQ(events.restores[0].reason, "battery heat protection cooled");
    EXPECT_TRUE(
        console.contains("PolicyEngine: Heat protection active (36.0°C). Blocking charger input and ramping fans.") ||
        console.contains("PolicyEngine: Heat protection active (36°C). Blocking charger input and ramping fans."));
}

// The user's curve drives the fans, with the app there.
void curveDrivesTheFans(BatteryRig& rig) {
    rig.configure([](auto& c) {
        c.fanPolicyEnabled = true;
        c.currentCurve.points = {fancurve::CurvePoint::make(0, 30), fancurve::CurvePoint::make(100, 60)};
    });
    rig.engine->recordAppHeartbeat();
}

// A battery tool whose first run off the ticks' thread hangs until released. The ticks run on the
// test's thread; a pass that ran the tool there would wait for that very thread, so such a run
// is only noted.
struct HangingBatteryTool {
    explicit HangingBatteryTool(BatteryRig& rig) {
        rig.toolRun = [this] {
            if (std::this_thread::get_id() == tickThread) {
                ranInATick = true;
                return;
            }
            if (runs++ > 0) return;
            inTool.set_value();
            released.wait();
        };
    }
    void waitUntilItHangs() { inTool.get_future().wait(); }
    void release() { releaser.set_value(); }

    const std::thread::id tickThread = std::this_thread::get_id();
    bool ranInATick = false;
    std::atomic<int> runs{0};
    std::promise<void> inTool;
    std::promise<void> releaser;
    std::shared_future<void> released = releaser.get_future().share();
};

// A change's battery pass runs the battery tool on the battery lane: the ticks that come while
// the tool runs drive the fans without waiting for it (their own battery pass gives way), and
// the changes made meanwhile coalesce into one more pass, for the newest.
TEST(BatteryLane, AChangesBatteryPassNeverHoldsUpTheTick) {
    BatteryRig rig;
    const auto lane = rig.withBatteryLane();
    curveDrivesTheFans(rig);

    HangingBatteryTool tool(rig);
    const auto change = [&](int limit) {
        BatteryConfigUpdate update;
        update.enabled = true;
        update.limit = limit;
        rig.engine->storeBatteryConfig(update);
        rig.engine->queueBatteryPass();
    };
    change(70);
    tool.waitUntilItHangs();
    change(75);
    change(80);
    rig.smc.writes.clear();
    rig.ticks(5);  // the fifth would run a battery pass of its own
    EXPECT_FALSE(rig.smc.writes.empty()) << "the fans were driven while the battery tool ran";
    EXPECT_TRUE(rig.limiter.empty()) << "the tick did not run the tool beside the lane";

    tool.release();
    lane->sync([] {});
    std::vector<int> limits;
    for (const auto& call : rig.limiter) limits.push_back(call.limit);
    EXPECT_EQ(limits, (std::vector<int>{70, 80}));
}

// With nobody changing anything, every fifth tick still has a battery pass of its own, and the
// battery tool may hang in it. That pass runs on the battery lane too: the ticks go on reading
// the sensors and driving the fans while the tool hangs, and they start no second pass beside it.
TEST(BatteryLane, TheTicksOwnBatteryPassNeverHoldsUpTheSensorsOrTheFans) {
    BatteryRig rig;
    const auto lane = rig.withBatteryLane();
    rig.configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.targetChargeLimit = 80;
        c.fanPolicyEnabled = true;
        c.currentCurve.points = {fancurve::CurvePoint::make(0, 30), fancurve::CurvePoint::make(100, 60)};
    });
    rig.engine->recordAppHeartbeat();

    HangingBatteryTool tool(rig);

    rig.ticks(5);  // the fifth has the battery pass
    ASSERT_FALSE(tool.ranInATick) << "the tick ran the battery tool itself";
    tool.waitUntilItHangs();
    const int sensorPassesBefore = rig.sensorPasses;
    rig.smc.writes.clear();
    rig.ticks(10);  // two of them would have battery passes of their own
    EXPECT_EQ(rig.sensorPasses, sensorPassesBefore + 10) << "the sensors were read while the battery tool hung";
    EXPECT_FALSE(rig.smc.writes.empty()) << "the fans were driven while the battery tool hung";
    EXPECT_FALSE(tool.ranInATick);
    EXPECT_EQ(tool.runs, 1) << "no second pass beside the one that hangs";

    tool.release();
    lane->sync([] {});
    EXPECT_EQ(rig.limiter, (std::vector{enable(80, false, false, false)}));
    // Once it has ended, the next fifth tick has its pass again.
    rig.ticks(5);
    lane->sync([] {});
    EXPECT_EQ(tool.runs, 2);
    EXPECT_FALSE(tool.ranInATick);
}

// An interlock that blocks charging (a hot battery) asks for it on every tick, and the battery
// tool may hang in it: the step runs on the battery lane, so the ticks meanwhile go on driving the
// fans, and the steps they ask for coalesce into one more, the newest.
TEST(BatteryLane, AnInterlocksChargeStepNeverHoldsUpTheFans) {
    BatteryRig rig;
    const auto lane = rig.withBatteryLane();
    curveDrivesTheFans(rig);
    rig.batteryTemp = 46.0;

    HangingBatteryTool tool(rig);

    rig.ticks(1);
    tool.waitUntilItHangs();
    rig.smc.writes.clear();
    rig.ticks(6);
    EXPECT_FALSE(rig.smc.writes.empty()) << "the fans were driven while the battery tool hung";
    EXPECT_FALSE(tool.ranInATick) << "the tick ran the interlock's charge step itself";

    tool.release();
    lane->sync([] {});
    EXPECT_EQ(tool.runs, 2) << "the steps asked for meanwhile run once, after the one that hung";
    EXPECT_EQ(rig.limiter, (std::vector{enable(50, false, false, false), enable(50, false, false, false)}));
    EXPECT_FALSE(tool.ranInATick);
}

// Heat protection ramps the fans on a battery pass, every fifth tick; the fan step of every
// tick in between, and of the same tick, must leave the ramp alone until the battery cooled.
TEST_F(BatteryPolicyTest, HeatProtectionFanRampHoldsEveryTickWhileActive) {
    struct Fans {
        const char* name;
        bool curve;
    };
    for (const auto fans : {Fans{"automatic fans", false}, Fans{"a gentle curve", true}}) {
        BatteryRig rig;
        rig.configure([&](auto& c) {
            c.heatProtectionEnabled = true;
            c.maxBatteryTemp = 35.0;
            c.fanPolicyEnabled = fans.curve;
            c.currentCurve.points = {fancurve::CurvePoint::make(0, 0), fancurve::CurvePoint::make(100, 20)};
        });
        rig.engine->recordAppHeartbeat();
        rig.batteryTemp = 42.0;  // ramp: 35 % + 40 % × 7/15, about 4 180 rpm between 1 200 and 6 000
        constexpr int kRampRPM = 1200 + static_cast<int>((35.0 + 40.0 * 7.0 / 15.0) / 100.0 * 4800);
        for (int tick = 1; tick <= 12; ++tick) {
            rig.engine->tick();
            if (tick < 5) continue;  // the first battery pass runs at tick 5
            ASSERT_TRUE(rig.engine->runtimeState().isHeatProtectionActive) << fans.name << " tick " << tick;
            EXPECT_FALSE(rig.smc.allAutomatic()) << fans.name << " tick " << tick;
            for (int fan : {0, 1}) EXPECT_GE(rig.smc.targetRPM[fan], kRampRPM) << fans.name << " tick " << tick;
        }
        const auto handBacks = std::count(rig.smc.writes.begin(), rig.smc.writes.end(), "mode0=auto");
        EXPECT_EQ(handBacks, 0) << fans.name;

        // Cooled: the next battery pass ends heat protection and gives the fans back to the policy.
        rig.batteryTemp = 34.0;
        for (int tick = 13; tick <= 15; ++tick) rig.engine->tick();
        EXPECT_FALSE(rig.engine->runtimeState().isHeatProtectionActive) << fans.name;
        EXPECT_EQ(rig.smc.allAutomatic(), !fans.curve) << fans.name;
        if (fans.curve) {
            EXPECT_LT(rig.smc.targetRPM[0], kRampRPM) << fans.name;
        }
    }
}

TEST_F(BatteryPolicyTest, HeatBlockLimits) {
    struct Case {
        int target;
        bool protector;
        int limit;
    };
    for (const Case c : {Case{80, true, 75}, Case{4, true, 1}, Case{150, false, 100}}) {
        configure([&](auto& s) {
            s.targetChargeLimit = c.target;
            s.chargeProtectorEnabled = c.protector;
            s.heatProtectionEnabled = true;
        });
        batteryTemp = 40.0;
        EXPECT_EQ(manage(), (std::vector{enable(c.limit, true, false, false)})) << c.target;
    }
}

TEST_F(BatteryPolicyTest, SafetyDrainAutomaticWaitsThenDrainsToTarget) {
    configure([](auto& c) {
        c.isBatteryLimitEnabled = true;
        c.safetyDrainEnabled = true;
    });
    level = 85;
    EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));  // falls through to the limit
    clock.advance(std::chrono::seconds(600));
    EXPECT_EQ(manage(), (std::vector{enable(80, true, false, false)}));
    EXPECT_EQ(triggers("battery.safety_drain"), (std::vector<std::string>{"auto_charge_limit_hold_elapsed"}));
    EXPECT_TRUE(console.contains("PolicyEngine: Safety Drain active until 80%. Blocking charger input."));
    level = 80;
    EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));  // the limit takes over at once
    EXPECT_EQ(events.decisions[events.decisions.size() - 2].resultState, "target_reached");

    configure([](auto& c) {
        c.isBatteryLimitEnabled = false;
        c.safetyDrainTargetPercent = 60;
    });
    level = 61;
    EXPECT_EQ(manage(), (std::vector{enable(60, true, false, false)}));
    EXPECT_EQ(triggers("battery.safety_drain").back(), "fixed_safety_drain_target_selected");
}

TEST_F(BatteryPolicyTest, ChargeProtectorCycle) {
    configure([](auto& c) {
        c.chargeProtectorEnabled = true;
        c.targetChargeLimit = 80;
    });
    struct Step {
        int level;
        int advanceSeconds;
        LimiterCall call;
        std::string trigger;
    };
    const std::vector<Step> steps{
        {80, 0, enable(80, false, false, false), "current_level >= target_limit"},
        {79, 0, enable(80, false, false, false), "current_level < target_limit"},
        {78, 0, enable(75, false, false, true), "armed_at_target_and_current_level_below_target"},
        {77, 599, enable(75, false, false, true), "current_level > drop_floor"},
        {76, 1, enable(80, false, false, false), "hold_duration_elapsed"},
    };
    for (const auto& step : steps) {
        clock.advance(std::chrono::seconds(step.advanceSeconds));
        level = step.level;
        EXPECT_EQ(manage(), (std::vector{step.call})) << step.level;
        EXPECT_EQ(events.decisions.back().trigger, step.trigger) << step.level;
    }
    engine->setChargeProtectorStateForTesting({.armed = true, .dropping = true, .dropStartedAt = clock.now()});
    level = 75;
    EXPECT_EQ(manage(), (std::vector{enable(80, false, false, false)}));
    EXPECT_EQ(events.decisions.back().trigger, "current_level <= drop_floor");
    EXPECT_FALSE(engine->batteryRuntimeState().isChargeProtectorDropping);

    level = 20;  // low-battery cut-off: the protector switches itself off, charging is forced
    EXPECT_EQ(manage(), (std::vector{enable(80, false, true, false)}));
    EXPECT_FALSE(engine->takeSnapshot().chargeProtectorEnabled);
    EXPECT_EQ(manage(), (std::vector{disable(false)}));  // nothing else is switched on
}

TEST_F(BatteryPolicyTest, OneTimeFullChargeRunsAheadAndRestoresAt99) {
    configure([](auto& c) { c.isBatteryLimitEnabled = false; });
    BatteryPolicyRestoreConfig restore;
    restore.limit = 85;
    restore.heat = true;
    restore.maxTemp = 40.0;
    restore.requestedAt = clock.now();
    engine->setOneTimeFullChargeRestoreConfigForTesting(restore);

    level.reset();  // unknown is not full
    EXPECT_TRUE(manage().empty());
    level = 98;
    EXPECT_EQ(manage(), (std::vector{disable(false)}));
    EXPECT_EQ(events.decisions.back().trigger, "waiting_for_full_charge");
    EXPECT_EQ(events.decisions.back().snapshot["restore_limit"], 85);
    EXPECT_TRUE(engine->oneTimeFullChargeRestoreConfig().has_value());

    level = 99;
    EXPECT_EQ(manage(), (std::vector{enable(85, false, true, false)}));
    const auto config = engine->takeSnapshot();
    EXPECT_TRUE(config.isBatteryLimitEnabled);
    EXPECT_EQ(config.targetChargeLimit, 85);
    EXPECT_TRUE(config.heatProtectionEnabled);
    EXPECT_EQ(config.maxBatteryTemp, 40.0);
    EXPECT_FALSE(engine->oneTimeFullChargeRestoreConfig().has_value());
    ASSERT_EQ(events.restores.size(), 1u);
    EXPECT_EQ(events.restores[0].attempted, (std::vector<std::string>{"battery_restore_limit_85"}));
    EXPECT_EQ(manage(), (std::vector{enable(85, false, false, false)}));  // the restored policy takes over
}

TEST_F(BatteryPolicyTest, PowerOnlyStates) {
    struct Case {
        std::function<void(Snapshot&)> set;
        int level;
        bool fullCharge;
        const char* state;
    };
    const std::vector<Case> cases{
        {[](auto&) {}, 50, true, "temporary_full_charge"},
        {[](auto& s) { s.safetyDrainEnabled = true; }, 81, false, "safety_drain_auto_waiting"},
        {[](auto& s) { s.safetyDrainEnabled = true; }, 80, false, "safety_drain_target_reached"},
        {[](auto& s) {
             s.safetyDrainEnabled = true;
             s.safetyDrainTargetPercent = 40;
         },
         51, false, "safety_drain_ready"},
        {[](auto& s) { s.chargeProtectorEnabled = true; }, 80, false, "power_only_at_target"},
        {[](auto& s) { s.chargeProtectorEnabled = true; }, 79, false, "charging_to_target"},
        {[](auto& s) { s.isBatteryLimitEnabled = true; }, 80, false, "power_only_at_target"},
        {[](auto&) {}, 80, false, "unmanaged"},
    };
    for (const auto& c : cases) {
        Snapshot s;
        c.set(s);
        EXPECT_EQ(BatteryPolicy::powerOnlyState(s, c.level, {.oneTimeFullChargeActive = c.fullCharge}), c.state);
    }
}

TEST(SettingNormalisation, SleepCutoffAndDrainTarget) {
    for (auto [in, out] : std::initializer_list<std::pair<std::int64_t, int>>{
             {10, 20}, {44, 40}, {46, 50}, {95, 80}, {30, 30}, {25, 20}, {75, 70}, {INT64_MAX, 80}, {INT64_MIN, 20}}) {
        EXPECT_EQ(store::normalizedSleepBatteryCutoff(in), out) << in;
    }
    struct Case {
        const char* mode;
        std::optional<int> percent;
        std::optional<int> out;
    };
    for (const Case c : {Case{" Auto\n", 70, std::nullopt}, Case{"fixed", 64, 60}, Case{"fixed", 65, 70},
                         Case{"fixed", 45, 50}, Case{"fixed", 44, std::nullopt}, Case{"fixed", 100, std::nullopt},
                         Case{"fixed", std::nullopt, std::nullopt}, Case{"other", 80, 80}}) {
        EXPECT_EQ(SafetyDrain::normalizedTarget(c.mode, c.percent), c.out) << c.mode << c.percent.value_or(-1);
    }
}

struct SleepTest : ::testing::Test, BatteryRig {};

TEST_F(SleepTest, PreventionFollowsIntentAndTheCutoffWithHysteresis) {
    level = 25;
    auto outcome =
        engine->updateSystemSleepDisabled({.enabled = true, .batteryCutoffPercent = 30, .persistUserIntent = true});
    EXPECT_TRUE(outcome.applied);
    EXPECT_TRUE(outcome.requestedEnabled);
    EXPECT_FALSE(outcome.effectiveEnabled);
    EXPECT_TRUE(outcome.lowBatteryVanillaActive);
    EXPECT_FALSE(sleepDisabled);
    EXPECT_EQ(triggers("sleep.prevent_system_sleep").back(), "low_battery_cutoff");
    EXPECT_TRUE(engine->takeSnapshot().systemSleepUserIntent);

    level = 31;  // inside the band the latch holds
    outcome = engine->updateSystemSleepDisabled({.enabled = true, .persistUserIntent = false});
    EXPECT_FALSE(outcome.effectiveEnabled);
    EXPECT_EQ(triggers("sleep.prevent_system_sleep").back(), "runtime_reconcile_low_battery_cutoff");
    level = 32;
    outcome = engine->updateSystemSleepDisabled({.enabled = true, .persistUserIntent = false});
    EXPECT_TRUE(outcome.effectiveEnabled);
    EXPECT_FALSE(outcome.lowBatteryVanillaActive);
    EXPECT_TRUE(sleepDisabled);
    EXPECT_TRUE(engine->takeSnapshot().systemSleepDisabledByQuillmar);

    outcome = engine->updateSystemSleepDisabled({.enabled = false, .persistUserIntent = true});
    EXPECT_FALSE(sleepDisabled);
    EXPECT_EQ(triggers("sleep.prevent_system_sleep").back(), "user_disabled");
}

TEST_F(SleepTest, GraceNormalisedCutoffFailedWriteAndShutdown) {
    level = 5;
    external = true;  // external power counts as grace even at 5 %
    EXPECT_TRUE(
        engine->updateSystemSleepDisabled({.enabled = true, .batteryCutoffPercent = 35, .persistUserIntent = true})
            .effectiveEnabled);
    EXPECT_EQ(engine->takeSnapshot().sleepBatteryCutoffPercent, 30);
    ASSERT_FALSE(events.lines.empty());
    EXPECT_NE(events.lines.back().second.find("cutoff=30, power_grace=true"), std::string::npos);

    sleepWriteOK = false;  // the read-back state stays in force
    auto outcome = engine->updateSystemSleepDisabled({.enabled = false, .persistUserIntent = true});
    EXPECT_FALSE(outcome.applied);
    EXPECT_TRUE(outcome.effectiveEnabled);
    EXPECT_EQ(events.lines.back().first, "ERROR");

    engine->beginShutdown();
    const auto writes = sleepWrites.size();
    EXPECT_FALSE(engine->updateSystemSleepDisabled({.enabled = true, .persistUserIntent = true}).applied);
    EXPECT_EQ(sleepWrites.size(), writes);
    EXPECT_FALSE(engine->recordAppHeartbeat());
    EXPECT_FALSE(engine->recordDirectFanOverrideForLease());
    EXPECT_FALSE(engine->clearDirectFanOverrideForLease());
}

struct SafetyReturnTest : ::testing::Test, BatteryRig {
    void userPolicy() {
        configure([](auto& c) {
            c.fanPolicyEnabled = true;
            c.isBatteryLimitEnabled = true;
            c.chargeProtectorEnabled = true;
            c.targetChargeLimit = 80;
        });
    }
};

TEST_F(SafetyReturnTest, LeaseBoundsAndInvalidation) {
    ASSERT_TRUE(engine->recordAppHeartbeat());
    clock.advance(std::chrono::seconds(15));
    EXPECT_TRUE(engine->hasValidAppLease());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(engine->hasValidAppLease());
    engine->recordAppHeartbeat();
    engine->invalidateAppLeaseForRuntimeTransition();
    EXPECT_FALSE(engine->hasValidAppLease());
}

TEST_F(SafetyReturnTest, LapsedLeaseReturnsEverythingToVanillaOnce) {
    userPolicy();
    ASSERT_EQ(
        engine->updateSystemSleepDisabled({.enabled = true, .batteryCutoffPercent = 30, .persistUserIntent = true})
            .effectiveEnabled,
        true);
    level = 79;
    engine->setChargeProtectorStateForTesting({.armed = true, .dropping = true, .dropStartedAt = clock.now()});
    ticks(5);  // lease held by the sleep update: fans on the curve, battery managed at tick 5
    EXPECT_FALSE(smc.allAutomatic());
    EXPECT_FALSE(limiter.empty());
    EXPECT_TRUE(sleepDisabled);

    limiter.clear();
    clock.advance(std::chrono::seconds(16));
    engine->tick();
    EXPECT_TRUE(smc.allAutomatic());
    EXPECT_FALSE(sleepDisabled);
    EXPECT_EQ(limiter, (std::vector{disable(false)}));
    const auto fallback = engine->fallbackState();
    EXPECT_TRUE(fallback.hardwareFallbackActive);
    EXPECT_EQ(fallback.hardwareFallbackReason, "app heartbeat expired");
    EXPECT_FALSE(engine->batteryRuntimeState().isChargeProtectorDropping);
    EXPECT_TRUE(engine->takeSnapshot().fanPolicyEnabled);  // the user's settings survive
    EXPECT_TRUE(engine->runtimeRestoreState().pending);
    ASSERT_FALSE(events.restores.empty());
    EXPECT_EQ(events.restores.back().reason, "app heartbeat expired");
    EXPECT_EQ(events.restores.back().result, "success");

    const auto restores = events.restores.size();
    ticks(3);
    EXPECT_EQ(events.restores.size(), restores);
    EXPECT_EQ(limiter.size(), 1u);

    // The next heartbeat starts the persisted restore with the fallback's reason.
    engine->recordAppHeartbeat();
    EXPECT_EQ(engine->runtimeRestoreState().reason, "app heartbeat expired");
    const auto attempt = engine->runtimeRestoreState().retryAttempt;
    EXPECT_GE(attempt, 1);         // no settings store here: the reload failed and was deferred
    engine->recordAppHeartbeat();  // the next attempt lies in the future: only the lease renews
    EXPECT_EQ(engine->runtimeRestoreState().retryAttempt, attempt);
}

TEST_F(SafetyReturnTest, LowBatteryReturnsToVanillaBelowTheBandAndHolds) {
    userPolicy();
    engine->recordAppHeartbeat();
    for (int inBand : {31, 30, 29}) {
        level = inBand;
        engine->tick();
        EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive) << inBand;
    }
    level.reset();  // unknown is not low
    engine->tick();
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);

    level = 28;
    engine->tick();
    EXPECT_TRUE(smc.allAutomatic());
    EXPECT_TRUE(engine->batteryRuntimeState().lowBatteryVanillaActive);
    EXPECT_EQ(engine->fallbackState().hardwareFallbackReason,
              "critical low battery 28% < sleep cutoff 30% policy tick");
    EXPECT_FALSE(engine->takeSnapshot().fanPolicyEnabled);
    const auto restores = events.restores.size();
    engine->tick();  // latched: held, nothing repeated
    EXPECT_EQ(events.restores.size(), restores);

    level = 32;  // recovered with a valid lease: the user settings are reloaded
    engine->tick();
    EXPECT_EQ(engine->runtimeRestoreState().reason, "battery recovery or external-power grace restored user settings");
}

TEST_F(SafetyReturnTest, LowBatteryReadbackFailureRetriesEveryTick) {
    engine->recordAppHeartbeat();
    sleepWriteOK = false;
    sleepDisabled = true;  // the read-back still shows sleep disabled
    level = 20;
    engine->tick();
    EXPECT_FALSE(engine->batteryRuntimeState().lowBatteryVanillaActive);
    EXPECT_EQ(engine->fallbackState().hardwareFallbackReason,
              "critical low battery 20% < sleep cutoff 30% policy tick; vanilla readback pending retry");
    const auto restores = events.restores.size();
    engine->tick();
    EXPECT_EQ(events.restores.size(), restores + 1);
}

TEST_F(SafetyReturnTest, InterlocksActOnRealReadings) {
    userPolicy();
    engine->recordAppHeartbeat();
    batteryTemp = 46.0;  // IL-01 blocks charging and the battery policy skips this tick
    ticks(5);
    EXPECT_EQ(limiter, (std::vector<LimiterCall>(5, enable(50, false, false, false))));
    EXPECT_EQ(triggers("interlock.IL-01").size(), 5u);

    // IL-06 needs real adapter and amperage readings: discharging on external power at 70 %.
    batteryTemp = 30.0;
    limiter.clear();
    external = true;
    amperage = -0.5;
    level = 70;
    engine->tick();
    ASSERT_FALSE(limiter.empty());
    EXPECT_EQ(limiter.front(), disable(false));
    EXPECT_EQ(triggers("interlock.IL-06").size(), 1u);

    // IL-05 reads the daemon's real memory use and asks for a safe fallback.
    amperage.reset();
    memoryMB = 250.0;
    engine->tick();
    EXPECT_EQ(engine->fallbackState().hardwareFallbackReason, "interlock IL-05");
    EXPECT_TRUE(smc.allAutomatic());
}

}  // namespace
}  // namespace quillmar::policy
