/*
 * Exercises the policy engine, fan policy, write arbitrator and dead man's switch against fake
 * hardware, with a manual clock and manual queues in place of real time and threads. Most tests
 * set fields on a rig, call tick() or a configuration method directly, then read back the fan
 * writes, the recorded decisions and restores, or the order of hardware reads. Time moves only
 * when a test advances the clock, so a run of ticks takes no lease time. A policy that needs the
 * app's lease has to be given a heartbeat first, and one that works on a slower cadence needs
 * several ticks before its effect shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/FanPolicy.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PolicyTickState.h"
#include "daemon/store/SleepBatteryCutoff.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FakePolicyHardware.h"
#include "tests/support/FixedCPUSensor.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// Five points joined by straight lines, used wherever a test needs a known percentage. The
// temperature 52.5 lies half way between 45 and 60, so it gives 35 + 0.5 × 20 = 45 %, the figure
// many fan expectations below are built on. Moving a point changes those expectations too.
fancurve::FanCurveSettings testCurve() {
    fancurve::FanCurveSettings curve;
    curve.name = "Test";
    for (auto [t, p] : {std::pair{0.0, 0.0}, {45.0, 35.0}, {60.0, 55.0}, {78.0, 78.0}, {100.0, 100.0}}) {
        curve.points.push_back(fancurve::CurvePoint::make(t, p));
    }
    return curve;
}

// Members are built in the order they are declared, and that order matters: the clock, the event
// log and the fan SMC come before the arbitrator that refers to them, and the engine comes after
// everything it is handed, so it is also destroyed before them. The hardware fake keeps a
// reference to the rig, so a rig must stay where it was built.
struct EngineRig {
    platform::ManualClock clock;
    platform::CapturedLog console;
    testing::RecordingPolicyEventLog events;
    testing::FakeFanSMC smc;
    // Emptying this stands for a sensor that gives no reading: cpuSnapshot() then returns a
    // default snapshot without a temperature.
    std::optional<double> cpuTemp = 50.0;
    std::vector<hardware::SensorReading> readings;
    std::vector<std::string> calls;
    bool hasBattery = true, sleepOK = true, chargeOK = true;
    std::optional<int> batteryLevel = 80;
    // The force flag of the latest charge release. Empty means no release was asked for at all,
    // which is how the reset test tells a machine without a battery from one whose release failed.
    std::optional<bool> lastChargeForce;
    std::vector<std::pair<std::string, std::string>> alerts;  // severity, message
    hardware::MemoryPressureSnapshot memory;
    shared::LLMState llm = shared::LLMState::idle;

    // The hardware as the fields above say; the reads whose order the tick keeps are noted in
    // `calls`. The level is read once by the low-battery check, once by the interlocks and once
    // by the battery policy; the first fan-speed read marks the interlocks.
    struct Hardware final : testing::FakePolicyHardware {
        // Fan control is switched on here because the rig's tests expect fan writes; tests that
        // build their own FakePolicyHardware keep that class's defaults.
        explicit Hardware(EngineRig& rig) : rig(rig) { fanControlAllowed = true; }
        EngineRig& rig;

        void refresh() override { rig.calls.push_back("refresh"); }
        hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration at) override {
            hardware::CPUSensorSnapshot s;
            if (rig.cpuTemp) s = {rig.cpuTemp, "TC0P", at, true};
            return s;
        }
        std::vector<hardware::SensorReading> readings() override { return rig.readings; }
        hardware::MemoryPressureSnapshot memoryPressure() override {
            rig.calls.push_back("memory");
            return rig.memory;
        }
        hardware::SSDHealthSnapshot ssdHealth() override {
            rig.calls.push_back("ssd");
            return {};
        }
        hardware::BackendPowerSourceInfo powerSource() override {
            rig.calls.push_back("power");
            return {};
        }
        shared::LLMState localModelState() override {
            rig.calls.push_back("llm");
            return rig.llm;
        }
        bool hasBattery() override { return rig.hasBattery; }
        // The requested value is ignored: a test decides through sleepOK whether the write
        // succeeds, and noteWrite() sees the call in either case.
        bool setSystemSleepDisabled(bool) override {
            rig.noteWrite("sleep");
            return rig.sleepOK;
        }
        std::optional<bool> readSystemSleepDisabled() override { return false; }
        // The call is noted and its force flag stored before the result is returned, so a failing
        // release still leaves a trace for the tests to check.
        bool disableLimit(bool force) override {
            rig.noteWrite("charge release");
            rig.lastChargeForce = force;
            return rig.chargeOK;
        }
        // The "limit:" entry is what the lapsed-lease test searches for by prefix to prove that no
        // charge limit was applied, so the prefix has to stay the same in both places.
        bool enableLimit(const hardware::ChargeLimitRequest& request) override {
            rig.noteWrite("charge limit");
            rig.calls.push_back("limit:" + std::to_string(request.limit));
            return true;
        }
        bool vanillaReadbackIsVerified() override { return true; }
        void enqueueSafeRestoreAlert(const std::string& severity, const std::string&,
                                     const std::string& message) override {
            rig.alerts.emplace_back(severity, message);
        }
        // Returning false reports that no debug lease ran out, so the tick goes on to its other
        // steps. The entry itself shows that this check comes first in a tick.
        bool expireDebugLeaseIfNeeded(platform::Clock::Duration, const std::function<bool()>&) override {
            rig.calls.push_back("debug");
            return false;
        }
        std::optional<int> batteryPercentage() override {
            rig.calls.push_back("level");
            return rig.batteryLevel;
        }
        // Only fan 0 is noted, so reading the speed of both fans adds a single entry to the
        // expected order rather than one per fan.
        int readFanRPM(int fan) override {
            if (fan == 0) rig.calls.push_back("interlock");
            return 0;
        }
    };

    // Built before the arbitrator, which takes it as one of its collaborators. The rig is still
    // under construction at this point, so the fake may only store the reference, not read later
    // members through it.
    Hardware hw{*this};
    CollisionArbitrator arbitrator{std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
                                   {smc, hw, events, &clock}};
    DeadManSwitch deadManSwitch{std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), arbitrator,
                                events};
    std::unique_ptr<PolicyEngine> engine;
    // A plain pointer to a queue the engine owns, valid only while the engine lives. It is null
    // until the rig's constructor sets it, which is why noteWrite() tests it before use.
    platform::ManualQueue* configQueue = nullptr;  // the engine's
    PolicyTickState tick;                          // for a fan policy of the test's own
    std::vector<std::string> writesUnderConfigQueue;

    // Keeps a write only when it happens while the configuration queue is the current one. Writes
    // made elsewhere are ignored, so an empty list means the lock order held for the writes that
    // pass through here, not that nothing was written.
    void noteWrite(const std::string& what) {
        if (configQueue && configQueue->isCurrent()) writesUnderConfigQueue.push_back(what);
    }

    EngineRig() {
        auto config = std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock);
        // The address has to be taken before the queue is moved into the engine; afterwards the
        // local pointer is empty.
        configQueue = config.get();
        engine = std::make_unique<PolicyEngine>(
            std::move(config), std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock),
            hw.collaborators(arbitrator, deadManSwitch, events, clock, console.log()));
    }

    // A fan policy on the rig's hardware, apart from the engine's.
    FanPolicy fanPolicy() { return FanPolicy({arbitrator, hw, hw, events, clock}, tick); }

    // Stamps a heartbeat at the present manual time. The lease then lasts until a test advances
    // the clock by more than 15 s, however many ticks run in between.
    void withLease() { engine->setLastAppHeartbeat(clock.now()); }
    void curvePolicy() {
        engine->updateConfiguration([](auto& config) {
            config.fanPolicyEnabled = true;
            config.currentCurve = testCurve();
        });
    }
    // The pointers lead into the event log's own container, so they should be used before more
    // decisions are recorded. The tests call this again after further ticks rather than keep an
    // old result.
    std::vector<const testing::RecordingPolicyEventLog::Decision*> decisionsFor(const std::string& policy) const {
        std::vector<const testing::RecordingPolicyEventLog::Decision*> out;
        for (const auto& d : events.decisions) {
            if (d.policyId == policy) out.push_back(&d);
        }
        return out;
    }
};

// The leading :: reaches GoogleTest's namespace, because inside quillmar a plain `testing` names
// the project's own fakes. GoogleTest builds a new fixture for each TEST_F, so no lease, alert or
// decision carries over from one test to the next, and the rig's members can be used without a
// prefix.
struct PolicyEngineTest : ::testing::Test, EngineRig {};

TEST(PolicyEngineCurve, InterpolatesAndClampsAtTheEnds) {
    const auto curve = testCurve();
    EXPECT_DOUBLE_EQ(curve.percentAt(52.5), 45.0);
    EXPECT_DOUBLE_EQ(curve.percentAt(120), 100.0);
    EXPECT_DOUBLE_EQ(curve.percentAt(-5), 0.0);
    // With one point there is nothing to interpolate, so its percentage holds on both sides: 40 %
    // at 10 and at 90. A curve with no points gives 0 rather than failing.
    fancurve::FanCurveSettings single;
    single.points = {fancurve::CurvePoint::make(50, 40)};
    EXPECT_DOUBLE_EQ(single.percentAt(10), 40.0);
    EXPECT_DOUBLE_EQ(single.percentAt(90), 40.0);
    EXPECT_DOUBLE_EQ(fancurve::FanCurveSettings{}.percentAt(50), 0.0);
}

// Each target is a fan index, a manual flag and an optional speed. A speed of 0 means automatic
// with no speed given, not a manual fan standing still. For three fans the result is empty
// altogether, rather than targets for the first two.
TEST(PolicyEngineCurve, FanTargetsForCount) {
    EXPECT_EQ(FanPolicy::fanTargets(2, 2500), (std::vector<FanTarget>{{0, true, 2500}, {1, true, 2500}}));
    EXPECT_EQ(FanPolicy::fanTargets(2, 0), (std::vector<FanTarget>{{0, false, {}}, {1, false, {}}}));
    EXPECT_TRUE(FanPolicy::fanTargets(3, 2500).empty());
}

TEST_F(PolicyEngineTest, CurveFollowsTemperatureWithSmoothing) {
    withLease();
    curvePolicy();
    cpuTemp = 52.5;  // 45 %
    engine->tick();
    // The first tick has no earlier value to smooth against, so the curve's 45 % is used as it
    // stands: 1200 + 0.45 × 4800 = 3360 RPM.
    EXPECT_EQ(smc.targetRPM[0], 1200 + 2160);  // 45 % of the default 1200…6000 range
    EXPECT_EQ(smc.targetRPM[1], 3360);
    cpuTemp = 90.0;  // raw ≈ 90.9 %, smoothed 0.3 × raw + 0.7 × 45
    engine->tick();
    // Between the points at 78 and 100 the curve rises one percent per degree, so 90 degrees gives
    // 78 + 12 = 90. Smoothing against the previous 45 gives 27 + 31.5 = 58.5 %, which puts the
    // fans near 4000 RPM instead of letting them jump at once.
    const double raw = 78 + (90.0 - 78) / 22 * 22;
    const double smoothed = 0.3 * raw + 0.7 * 45.0;
    EXPECT_EQ(smc.targetRPM[0], 1200 + static_cast<int>(smoothed / 100 * 4800));
    const auto curveEvents = decisionsFor("fan.curve");
    ASSERT_EQ(curveEvents.size(), 2u);
    EXPECT_DOUBLE_EQ(curveEvents[1]->snapshot["left_percent"].get<double>(), smoothed);
    // The snapshot carries both the raw and the smoothed percentage, so a log reader can tell what
    // the curve asked for from what the fans were given.
    EXPECT_EQ(curveEvents[1]->snapshot["raw_left_percent"], raw);
    EXPECT_EQ(curveEvents[1]->trigger, "policy_tick");
}

TEST_F(PolicyEngineTest, SurvivalFloorAndSmartTargets) {
    withLease();
    engine->updateConfiguration([](auto& config) {
        config.fanPolicyEnabled = true;
        config.currentCurve = testCurve();
        // A flat 10 % curve and a cool CPU at 40 degrees leave the fans no reason of their own to
        // speed up. The 80 % expected below can therefore only come from the override that the hot
        // TCHP reading triggers.
        config.currentCurve.points = {fancurve::CurvePoint::make(0, 10), fancurve::CurvePoint::make(120, 10)};
        config.smartTargetConfig.targets = {{"TCHP", 70.0}};
    });
    readings = {{shared::Uuid::random(), "TCHP", "Charger", "Other", 87.5}};
    // The effective temperature is expected at 100, above both the CPU's 40 and the sensor's own
    // 87.5, so a sensor past its target of 70 is weighed by more than its plain reading.
    cpuTemp = 40.0;
    engine->tick();
    auto survival = decisionsFor("fan.survival_override");
    ASSERT_EQ(survival.size(), 1u);
    EXPECT_EQ(survival[0]->snapshot["effective_temp"], 100.0);
    EXPECT_EQ(survival[0]->snapshot["smart_target_sensor"], "TCHP");
    EXPECT_EQ(survival[0]->snapshot["left_percent"], 80.0);
}

// Two thresholds keep the throttle from flickering: it starts at 95.0 or above and ends only at
// 85.0 or below. At 90.0 it stays as it was, here active. Both limits count as reached when met
// exactly, as 94.9 against 95.0 shows. Only the two changes are recorded, not the four updates.
TEST_F(PolicyEngineTest, SurvivalThrottlingEntersAndReleases) {
    PolicySnapshot config;
    config.survivalThrottlingConfig = {true, 95.0, 85.0};
    auto fans = fanPolicy();
    fans.updateSurvivalThrottlingIfNeeded(94.9, config);
    EXPECT_FALSE(fans.isSurvivalThrottlingActive());
    fans.updateSurvivalThrottlingIfNeeded(95.0, config);
    EXPECT_TRUE(fans.isSurvivalThrottlingActive());
    fans.updateSurvivalThrottlingIfNeeded(90.0, config);
    EXPECT_TRUE(fans.isSurvivalThrottlingActive());
    fans.updateSurvivalThrottlingIfNeeded(85.0, config);
    EXPECT_FALSE(fans.isSurvivalThrottlingActive());
    const auto records = decisionsFor("thermal.survival_throttling");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->action, "enter_throttle");
    EXPECT_EQ(records[1]->trigger, "temp <= cooldown");
}

TEST_F(PolicyEngineTest, MissingCPUSensorReturnsFansToAutomatic) {
    withLease();
    curvePolicy();
    // The fans start out manual, so finding them automatic afterwards proves that the tick handed
    // them back rather than simply leaving them alone.
    smc.manual = {{0, true}, {1, true}};
    cpuTemp.reset();
    engine->tick();
    EXPECT_TRUE(smc.allAutomatic());
    EXPECT_TRUE(smc.targetRPM.empty());
    EXPECT_FALSE(decisionsFor("fan.restore_auto").empty());
}

// No heartbeat is given at first, though both fan and battery policies are switched on. The first
// tick returns the hardware to vanilla and the other four add no restore, because a completed
// fallback is not repeated. The second half gives a heartbeat and lets it run out before the next
// tick, so a lapsed lease drives the fans no more than a missing one.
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
        // Cleared before each tick, so the comparison below sees the fifth tick alone. The fifth
        // is used because the model scan and the battery policy fall on it.
        calls.clear();
        engine->tick();
    }
    // The three level reads belong to the low-battery check, the interlocks and the battery
    // policy, in that order. The safety checks must come before the policies: swapping steps would
    // let a policy act on the hardware before the check that may stop it.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"debug", "refresh", "power", "level", "level", "interlock", "llm", "level"}));
    EXPECT_EQ(engine->runtimeState().tickCount, 5u);
}

TEST_F(PolicyEngineTest, LocalModelsAreScannedOnlyWhileALeaseHoldsAndAtOnceWhenItReturns) {
    // Returns the tick numbers at which a scan ran. The numbers are the engine's own count since
    // it was built, so they continue from one call to the next instead of starting again at 1.
    const auto scans = [&](int ticks) {
        std::vector<std::uint64_t> at;
        for (int i = 0; i < ticks; ++i) {
            calls.clear();
            engine->tick();
            if (std::find(calls.begin(), calls.end(), "llm") != calls.end())
                at.push_back(engine->runtimeState().tickCount);
        }
        return at;
    };
    EXPECT_TRUE(scans(12).empty()) << "no lease: nothing the state could steer";
    withLease();
    llm = shared::LLMState::inferencing;
    // Twelve ticks have passed, so these are ticks 13 to 20. The scan runs at once on 13 because
    // the lease is back, then on the multiples of five, 15 and 20.
    EXPECT_EQ(scans(8), (std::vector<std::uint64_t>{13, 15, 20}));
    // Three scans found the same state but the line was logged once, so it marks a change of state
    // and not each scan.
    EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(),
                         std::pair<std::string, std::string>{"INFO", "LLM state: Inferencing, CPU: 50.0°C"}),
              1);
    clock.advance(std::chrono::seconds(16));  // the lease lapses
    EXPECT_TRUE(scans(6).empty());
    withLease();
    // Ticks 21 to 26 ran without a lease and skipped even 25. The returning lease scans at once on
    // 27, then falls back into step at 30.
    EXPECT_EQ(scans(6), (std::vector<std::uint64_t>{27, 30}));
}

TEST_F(PolicyEngineTest, MemoryAndSSDAreReadOnlyOnTheTicksThatWeighThem) {
    withLease();
    memory.level = hardware::MemoryPressureSnapshot::Level::high;
    // Memory is read on every 30th tick and SSD health on every 60th. Where both fall together, as
    // on 60 and 120, memory comes first. Each of the four memory reads finds high pressure and
    // records a decision of its own, without merging repeats.
    std::vector<std::pair<std::size_t, std::string>> reads;  // tick, what
    for (std::size_t tick = 1; tick <= 120; ++tick) {
        calls.clear();
        engine->tick();
        for (const auto& call : calls) {
            if (call == "memory" || call == "ssd") reads.emplace_back(tick, call);
        }
    }
    const std::vector<std::pair<std::size_t, std::string>> expected = {{30, "memory"}, {60, "memory"},  {60, "ssd"},
                                                                       {90, "memory"}, {120, "memory"}, {120, "ssd"}};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(decisionsFor("system.memory_pressure").size(), 4u);
}

TEST_F(PolicyEngineTest, EarlyExitsAndShutdown) {
    withLease();
    curvePolicy();
    batteryLevel = 10;  // below the 30 % cut-off on battery power: held at vanilla
    engine->tick();
    // The low-battery check ends the tick before the interlocks, so no fan speed is read and the
    // curve sets no target, even though the lease holds and the fan policy is on.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "interlock"), 0);
    EXPECT_TRUE(smc.targetRPM.empty());
    batteryLevel = 80;
    engine->beginShutdown();
    // Both records are emptied after shutdown begins, so what follows measures the last tick
    // alone. It must not even refresh the readings, let alone write to a fan.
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
    // Taken after the restoring tick. Two more ticks must leave the count unchanged, since an idle
    // policy should not keep writing automatic mode to fans that already have it.
    const auto writes = smc.writes.size();
    engine->tick();
    engine->tick();
    EXPECT_EQ(smc.writes.size(), writes);
}

TEST_F(PolicyEngineTest, InferencingBoostBeatsDisabledPolicy) {
    withLease();
    // fanPolicyEnabled is left unset on purpose: the boost has to take the fans to manual by the
    // preset alone. Five ticks give the periodic model scan time to run, and the boost is still
    // recorded only once.
    engine->updateConfiguration([](auto& config) { config.smartAppPresetEnabled = true; });
    llm = shared::LLMState::inferencing;
    for (int i = 0; i < 5; ++i) engine->tick();
    const auto boost = decisionsFor("fan.llm_boost");
    ASSERT_EQ(boost.size(), 1u);
    EXPECT_EQ(boost[0]->snapshot["llm_state"], "Inferencing");
    EXPECT_TRUE(smc.manual[0]);
}

// An engine cannot be built with a reading or control left out: each is a reference.
static_assert(!std::is_default_constructible_v<PolicyEngine::Collaborators>);

TEST(PolicyEngineFanRange, EachEndOfTheReportedRangeIsUsedOnItsOwn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> minimum, maximum;
        int rpm;  // at 45 %
    };
    // The range falls back one end at a time. With only the maximum of 5000 reported, the minimum
    // stays 1200 and 45 % gives 1200 + 0.45 × 3800 = 2910. A minimum of 0.4 is not used and 7000.9
    // loses its fraction, giving 1200 + 0.45 × 5800 = 3810. NaN and infinity count as not
    // reported, so both defaults apply.
    for (const Case c :
         {Case{std::nullopt, std::nullopt, 1200 + 2160}, Case{1000, 5000, 1000 + 1800},
          Case{std::nullopt, 5000, 1200 + 1710}, Case{0.4, 7000.9, 1200 + 2610}, Case{nan, inf, 1200 + 2160}}) {
        // A new rig for each case, because smoothing would otherwise blend the previous case's
        // percentage into this one.
        EngineRig rig;
        rig.hw.fanRange = {platform::SMCFanRange::wholeRPM(c.minimum), platform::SMCFanRange::wholeRPM(c.maximum)};
        rig.withLease();
        rig.curvePolicy();
        rig.cpuTemp = 52.5;
        rig.engine->tick();
        EXPECT_EQ(rig.smc.targetRPM[0], c.rpm) << c.minimum.value_or(-1) << "…" << c.maximum.value_or(-1);
    }
}

TEST(PolicyEngineFanRange, InferencingBoostRunsEachFanAtItsReportedMaximum) {
    for (const std::optional<double> maximum : {std::optional<double>(5400.7), std::optional<double>()}) {
        EngineRig rig;
        rig.hw.fanRange.maximumRPM = platform::SMCFanRange::wholeRPM(maximum);
        rig.withLease();
        rig.engine->updateConfiguration([](auto& config) { config.smartAppPresetEnabled = true; });
        rig.llm = shared::LLMState::inferencing;
        for (int i = 0; i < 5; ++i) rig.engine->tick();
        const auto boost = rig.decisionsFor("fan.llm_boost");
        ASSERT_EQ(boost.size(), 1u);
        EXPECT_TRUE(rig.smc.manual[0] && rig.smc.manual[1]);
        // A reported 5400.7 becomes a whole 5400 for both fans. Without a reported maximum no
        // default is put in its place: the fans go manual but no target is written.
        if (maximum) {
            EXPECT_EQ(rig.smc.targetRPM, (std::map<int, int>{{0, 5400}, {1, 5400}}));
        } else {
            EXPECT_TRUE(rig.smc.targetRPM.empty());  // manual, and no speed of ours
        }
    }
}

TEST_F(PolicyEngineTest, HeatRampFollowsBatteryTemperature) {
    struct Case {
        double battery;
        double percent;
    };
    auto fans = fanPolicy();
    // The expected values lie on a line from 35 % at the given 35.0 degrees to 75 % at 50.0. Half
    // way, 42.5 gives 35 + 0.5 × 40 = 55 %. Outside that span the result is clamped, so 60.0 stays
    // at 75 % and 30.0 at 35 %.
    for (auto c : {Case{42.5, 55.0}, Case{50.0, 75.0}, Case{60.0, 75.0}, Case{30.0, 35.0}}) {
        fans.applyHeatProtectionFanRamp(c.battery, 35.0);
        const auto& e = events.decisions.back();
        EXPECT_EQ(e.policyId, "interlock.battery_heat_protection.fan");
        EXPECT_DOUBLE_EQ(e.snapshot["fan_percent"].get<double>(), c.percent) << c.battery;
        EXPECT_EQ(e.snapshot["targets"][0]["rank"], 0);
    }
}

TEST_F(PolicyEngineTest, ResetToVanillaReportsWhatRemains) {
    // The flags say whether there is a battery and whether the sleep, fan and charge returns
    // succeed. In the second row the charge release would fail, but without a battery it is not
    // attempted and so cannot remain. The last row shows that the remaining controls are listed in
    // a different order from the attempted ones.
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
        // Without a fan count the engine cannot tell which fans to hand back, so the fan return
        // counts as not done.
        if (!c.fans) rig.smc.fanCount.reset();
        const bool ok = rig.engine->resetToVanilla("test reason", {.forceHardwareVerification = true});
        EXPECT_EQ(ok, c.remaining.empty());
        ASSERT_EQ(rig.events.restores.size(), 1u);
        EXPECT_EQ(rig.events.restores[0].remaining, c.remaining);
        EXPECT_EQ(rig.events.restores[0].attempted, c.attempted);
        EXPECT_EQ(rig.events.restores[0].result, c.remaining.empty() ? "success" : "partial");
        ASSERT_EQ(rig.alerts.size(), 1u);
        EXPECT_EQ(rig.alerts[0].first, c.remaining.empty() ? "warning" : "critical");
        EXPECT_EQ(rig.lastChargeForce.has_value(), c.battery);
        // The flag stays set only where the fans were not handed back. The fallback, by contrast,
        // is active after a partial return as well as a complete one, while the dead man's switch
        // records a decision only for the complete one.
        EXPECT_EQ(rig.engine->runtimeState().lastFanPolicyEnabled, !c.fans);
        EXPECT_EQ(rig.decisionsFor("runtime.dead_man_switch").size(), c.remaining.empty() ? 1u : 0u);
        EXPECT_TRUE(rig.engine->fallbackState().hardwareFallbackActive);
    }
    EngineRig rig;
    rig.chargeOK = false;
    rig.engine->resetToVanilla("x", {.forceHardwareVerification = true});
    EXPECT_EQ(rig.alerts[0].second,
              "Quillmar kept runtime ownership fenced because some controls did not return to macOS defaults. "
              "reason=x, remaining=[\"charge_enable\"]");
}

// Fans that cannot be handed back are retried every tick; the user hears of it once, and again
// only after the hardware came back and failed anew.
TEST_F(PolicyEngineTest, HardwareThatStaysOutOfReachRaisesOneCriticalAlertPerIncident) {
    const auto count = [&](const std::string& severity) {
        return std::count_if(alerts.begin(), alerts.end(), [&](const auto& a) { return a.first == severity; });
    };
    for (int incident = 1; incident <= 2; ++incident) {
        // Both have to be set again for the second incident: the return to vanilla switched the
        // fan policy off, and the lease had run out.
        curvePolicy();
        withLease();
        engine->tick();  // the curve takes the fans
        ASSERT_FALSE(smc.allAutomatic());

        smc.failing = {"mode0", "mode1"};
        // 16 s is past the 15 s lease, so each of the five ticks that follow finds no valid lease
        // and tries the return again while the mode writes fail.
        clock.advance(std::chrono::seconds(16));
        const auto restores = events.restores.size();
        for (int i = 0; i < 5; ++i) engine->tick();
        EXPECT_EQ(events.restores.size(), restores + 5) << "every tick tries again";
        EXPECT_EQ(count("critical"), incident);

        smc.failing.clear();
        // The first tick after the writes work again completes the return. It raises a warning and
        // no further critical alert, and it closes the incident so that the next failure is
        // reported anew.
        engine->tick();
        EXPECT_TRUE(smc.allAutomatic());
        EXPECT_EQ(count("warning"), incident) << "the end of the incident is reported";
        EXPECT_EQ(count("critical"), incident);
    }
}

TEST_F(PolicyEngineTest, StartupResetQueuesNoAlertOnlyForPlainStartupReason) {
    curvePolicy();
    engine->resetToVanilla("daemon startup", {});
    EXPECT_TRUE(alerts.empty());
    // A reset without options releases the charge limit without force. The optional must hold
    // false, so this also fails if no release was made.
    EXPECT_EQ(lastChargeForce, false);
    EXPECT_FALSE(engine->takeSnapshot().fanPolicyEnabled);
    EXPECT_EQ(engine->takeSnapshot().currentCurve.name, "Test");  // the curve itself is kept
    // This uses a longer reason than the plain "daemon startup" above, and so it does raise an
    // alert.
    engine->prepareForDaemonStartup();
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(engine->fallbackState().hardwareFallbackReason, "daemon startup awaiting authenticated app heartbeat");
}

// Lock order: runtime-control queue, then configuration queue. A hardware write made while
// holding the configuration queue would wait on the SMC with every reader of the policy
// stuck behind it.
TEST_F(PolicyEngineTest, NoOperationWritesHardwareWhileHoldingTheConfigurationQueue) {
    smc.beforeWrite = [&] { noteWrite("fan"); };
    // Returns the name if the operation wrote to a fan and an empty string otherwise. Comparing
    // the names proves that the operations really reach the SMC; without that, an empty list of
    // writes under the configuration queue would show nothing.
    auto run = [&](const std::string& name, const std::function<void()>& operation) {
        const auto writes = smc.writes.size();
        operation();
        return smc.writes.size() > writes ? name : std::string();
    };
    std::vector<std::string> wrote;
    smc.manual = {{0, true}, {1, true}};
    wrote.push_back(run("fan config to automatic", [&] {
        engine->updateFanConfig({.mode = "auto", .unified = true, .leftCurve = testCurve(), .rightCurve = testCurve()});
    }));
    wrote.push_back(run("fan config to a curve", [&] {
        engine->updateFanConfig(
            {.mode = "manual curve", .unified = true, .leftCurve = testCurve(), .rightCurve = testCurve()});
        engine->tick();
    }));
    // Storing a new primary curve writes to no fan by itself, hence the empty string in the
    // expected list.
    wrote.push_back(run("primary curve", [&] { engine->updatePrimaryFanCurve(testCurve()); }));
    wrote.push_back(run("reset to defaults", [&] { engine->resetToVanilla("test", {}); }));
    EXPECT_EQ(wrote,
              (std::vector<std::string>{"fan config to automatic", "fan config to a curve", "", "reset to defaults"}));
    BatteryConfigUpdate battery;
    battery.enabled = true;
    battery.limit = 80;
    ASSERT_EQ(engine->updateBatteryConfig(battery), std::nullopt);
    engine->updateSystemSleepDisabled({.enabled = true, .persistUserIntent = true});
    for (int i = 0; i < 5; ++i) engine->tick();
    EXPECT_EQ(writesUnderConfigQueue, std::vector<std::string>{});
    EXPECT_FALSE(calls.empty());
}

TEST_F(PolicyEngineTest, DeadManSwitchOpensTheArbitratorBeforeItsStart) {
    arbitrator.suspend("hold");
    deadManSwitch.willEnterSafeFallback("app heartbeat expired");
    EXPECT_FALSE(arbitrator.suspendedReason());
    // Counted from the end, so earlier records do not matter. The resume has to stand directly
    // before the start: a fallback begun while the arbitrator still held writes back could not
    // return the fans.
    const auto n = events.decisions.size();
    EXPECT_EQ(events.decisions[n - 2].action, "resume_writes");
    EXPECT_EQ(events.decisions[n - 1].action, "safe_fallback_start");
    EXPECT_EQ(events.decisions[n - 1].resultState, "pending");
    deadManSwitch.didCompleteSafeFallback("done");
    // The completion reports the reason given at the start, not its own "done", and then clears
    // it. With no reason stored, the next completion falls back on its own argument, "again".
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
    // Set before the reset so that the later check shows the reset cleared it. Switching the
    // protector on again through the battery policy must not bring the old drop back.
    engine->setChargeProtectorStateForTesting({.armed = true, .dropping = true, .dropStartedAt = clock.now()});
    engine->resetToVanilla("x", {});
    engine->setBatteryPolicyForTesting(
        {.enabled = true, .limit = 70, .chargeProtector = true, .heat = true, .maxTemp = 38.0});
    auto config = engine->takeSnapshot();
    EXPECT_TRUE(config.isBatteryLimitEnabled);
    EXPECT_EQ(config.targetChargeLimit, 70);
    EXPECT_EQ(config.chargeProtectorDropPercent, 5);
    EXPECT_EQ(config.batteryPolicyEpoch, 1);
    // The reset had raised the fallback; setting a policy through the hook lifts it again.
    EXPECT_FALSE(engine->fallbackState().hardwareFallbackActive);
    EXPECT_FALSE(engine->batteryRuntimeState().isChargeProtectorDropping);  // cleared by the reset
    engine->setSystemSleepPolicyForTesting(true, 25);
    config = engine->takeSnapshot();
    EXPECT_TRUE(config.systemSleepDisabledByQuillmar && config.systemSleepUserIntent);
    // Compared through the same normalizing function the store offers, so the test holds whatever
    // value 25 is normalized to.
    EXPECT_EQ(config.sleepBatteryCutoffPercent, store::normalizedSleepBatteryCutoff(25));
    engine->beginShutdown();
    // After shutdown begins the update is refused as a whole: it returns false and the snapshot
    // still shows the fan policy off.
    EXPECT_FALSE(engine->updateConfiguration([](auto& c) { c.fanPolicyEnabled = true; }));
    EXPECT_FALSE(engine->takeSnapshot().fanPolicyEnabled);
}

}  // namespace
}  // namespace quillmar::policy

namespace quillmar::policy {
namespace {

// The lease counts real time: the wall clock set an hour or a year either way neither ends a
// live lease nor keeps a lapsed one alive, and a heartbeat stamped ahead of now counts as now.
TEST(PolicyEngineLease, AStepOfTheWallClockChangesNoLease) {
    using namespace std::chrono_literals;
    for (const auto step : {platform::Clock::Duration(1h), -platform::Clock::Duration(1h),
                            platform::Clock::Duration(24h * 365), -platform::Clock::Duration(24h * 365)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::hours>(step).count());
        EngineRig rig;
        testing::FakePolicyHardware hw;
        // A second engine on plain fake hardware, sharing the rig's arbitrator, switch, event log
        // and clock. It is declared after them and so is destroyed first.
        PolicyEngine engine(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
            hw.collaborators(rig.arbitrator, rig.deadManSwitch, rig.events, rig.clock, rig.console.log()));
        ASSERT_TRUE(engine.recordAppHeartbeat());
        // setNow() steps the wall clock only, while advance() lets real time pass as well. The
        // cast is needed because the wall clock's duration may be coarser, and chrono does not
        // round implicitly.
        rig.clock.setNow(rig.clock.now() + std::chrono::duration_cast<platform::Clock::WallTime::duration>(step));
        EXPECT_TRUE(engine.hasValidAppLease()) << "the step ended a live lease";
        rig.clock.advance(15s);
        EXPECT_TRUE(engine.hasValidAppLease());
        // This heartbeat is stamped while the wall clock is off. Stepping the clock back must then
        // neither lengthen nor shorten the renewed lease: it still holds at 15 s and has ended 100
        // ms later.
        ASSERT_TRUE(engine.recordAppHeartbeat()) << "renewed while the clock is off";
        rig.clock.setNow(rig.clock.now() - std::chrono::duration_cast<platform::Clock::WallTime::duration>(step));
        rig.clock.advance(15s);
        EXPECT_TRUE(engine.hasValidAppLease()) << "setting the clock right ended the lease";
        rig.clock.advance(100ms);
        EXPECT_FALSE(engine.hasValidAppLease()) << "the step kept a lapsed lease alive";
    }

    EngineRig rig;
    testing::FakePolicyHardware hw;
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
                        hw.collaborators(rig.arbitrator, rig.deadManSwitch, rig.events, rig.clock, rig.console.log()));
    // Taken at face value, this stamp would keep the lease for an hour and 15 s. It has to end
    // after the usual 15 s instead.
    engine.setLastAppHeartbeat(rig.clock.now() + 1h);
    EXPECT_TRUE(engine.hasValidAppLease());
    rig.clock.advance(15100ms);
    EXPECT_FALSE(engine.hasValidAppLease()) << "a heartbeat stamped ahead counts as now, not as an hour on";
}

TEST(PolicyEngineLease, LapsedLeaseUndoesADirectFanOverrideOnce) {
    EngineRig rig;
    testing::FakePolicyHardware hw;  // no battery; sleep writes succeed
    hw.sleepWriteOK = true;
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
                        hw.collaborators(rig.arbitrator, rig.deadManSwitch, rig.events, rig.clock, rig.console.log()));
    rig.smc.manual = {{0, true}, {1, true}};
    // No heartbeat is given in this test; recording the override is what starts the lease that
    // later lapses. The fans it leaves manual belong to the rig's SMC, which the shared arbitrator
    // writes to.
    ASSERT_TRUE(engine.recordDirectFanOverrideForLease());
    rig.clock.advance(std::chrono::seconds(16));
    engine.tick();
    EXPECT_TRUE(rig.smc.allAutomatic());
    EXPECT_EQ(rig.events.restores.size(), 1u);
    EXPECT_EQ(rig.events.restores[0].reason, "app heartbeat expired");
    engine.tick();
    EXPECT_EQ(rig.events.restores.size(), 1u);  // already at vanilla: nothing more
    // A lapse records a start and a completion, in that order. The second tick adds neither,
    // because the fallback is already complete.
    const auto dms = rig.decisionsFor("runtime.dead_man_switch");
    ASSERT_EQ(dms.size(), 2u);
    EXPECT_EQ(dms[0]->action, "safe_fallback_start");
    EXPECT_EQ(dms[1]->action, "safe_fallback_complete");
}

// A machine whose sleep setting cannot be reached (no tool to ask): the app's release, sent
// again and again, holds nothing and so leaves nothing unreleased. It is said once, never as a
// failure; a request to prevent sleep there is still a failure.
TEST(PolicyEngineSleep, ReleasingWhereTheSleepSettingCannotBeReachedIsSaidOnceAndIsNoFailure) {
    EngineRig rig;
    testing::FakePolicyHardware hw;
    hw.sleepWriteOK = false;
    hw.sleepReadback = std::nullopt;
    hw.batteryLevel = 90;
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
                        std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
                        hw.collaborators(rig.arbitrator, rig.deadManSwitch, rig.events, rig.clock, rig.console.log()));
    // Repeating the release shows that the notice is not tied to each request: eleven requests
    // succeed and leave one record between them.
    for (int request = 0; request < 11; ++request) {
        const auto off = engine.updateSystemSleepDisabled(
            {.enabled = false, .batteryCutoffPercent = std::nullopt, .persistUserIntent = false});
        EXPECT_TRUE(off.applied);
        EXPECT_FALSE(off.effectiveEnabled);
    }
    EXPECT_EQ(rig.decisionsFor("sleep.setting_unreachable").size(), 1u);
    EXPECT_TRUE(rig.decisionsFor("sleep.prevent_system_sleep").empty());

    const auto on = engine.updateSystemSleepDisabled(
        {.enabled = true, .batteryCutoffPercent = std::nullopt, .persistUserIntent = false});
    // Asking to prevent sleep needs the write to work, so the same unreachable setting now counts
    // as an error and is recorded under the other policy.
    EXPECT_FALSE(on.applied);
    ASSERT_EQ(rig.decisionsFor("sleep.prevent_system_sleep").size(), 1u);
    EXPECT_EQ(rig.decisionsFor("sleep.prevent_system_sleep")[0]->resultState, "error");
}

// The same machine returning to defaults: a sleep setting it cannot reach, never held, is no
// control left behind; one that was held before the tool went away still is.
TEST(PolicyEngineSleep, AReturnToDefaultsCountsAnUnreachableSleepSettingOnlyWhenItWasHeld) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "never held");
        EngineRig rig;
        testing::FakePolicyHardware hw;
        hw.sleepWriteOK = true;
        hw.batteryLevel = 90;
        PolicyEngine engine(
            std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, rig.clock),
            std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, rig.clock),
            hw.collaborators(rig.arbitrator, rig.deadManSwitch, rig.events, rig.clock, rig.console.log()));
        // The hold has to be taken while writes still succeed. Only then is the setting made
        // unreachable, so the two runs differ in nothing but whether the engine owes a release.
        if (held) {
            ASSERT_TRUE(engine
                            .updateSystemSleepDisabled(
                                {.enabled = true, .batteryCutoffPercent = std::nullopt, .persistUserIntent = false})
                            .applied);
        }
        hw.sleepWriteOK = false;
        hw.sleepReadback = std::nullopt;

        // Without a hold the return counts as complete although the sleep write fails. With one it
        // returns false and lists sleep_enable among what remains.
        EXPECT_EQ(engine.resetToVanilla("user reset", {}), !held);
        ASSERT_FALSE(rig.events.restores.empty());
        const auto& remaining = rig.events.restores.back().remaining;
        EXPECT_EQ(std::find(remaining.begin(), remaining.end(), "sleep_enable") != remaining.end(), held);
        // Once released the debt stays until a return is verified: a second return still owes it.
        if (held) {
            EXPECT_FALSE(engine.resetToVanilla("user reset again", {}));
        }
    }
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
    testing::FixedCPUSensor cpuSensor;
    CollisionArbitrator arbitrator(std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
                                   {smc, cpuSensor, events, &clock});
    DeadManSwitch deadManSwitch(std::make_unique<platform::ManualQueue>(DeadManSwitch::kQueueLabel, clock), arbitrator,
                                events);
    testing::FakePolicyHardware hw;
    auto runtime = std::make_unique<platform::ManualQueue>(PolicyEngine::kRuntimeControlQueueLabel, clock);
    // Taken before the queue is moved into the engine, which owns it from then on. The reference
    // stays valid because the queue object itself does not move, only the pointer to it.
    auto& queue = *runtime;
    PolicyEngine engine(std::make_unique<platform::ManualQueue>(PolicyEngine::kConfigQueueLabel, clock),
                        std::move(runtime), hw.collaborators(arbitrator, deadManSwitch, events, clock, console.log()));
    engine.start();
    // start() only queues the loop, so the first tick runs when the queue is drained, with no time
    // having passed.
    queue.runUntilIdle();
    EXPECT_EQ(engine.runtimeState().tickCount, 1u);
    // Time is moved through the queue so that work falling due is also run. At 999 ms the second
    // tick is still waiting; one more millisecond completes the second and brings the count to 2.
    queue.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(engine.runtimeState().tickCount, 1u);
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(engine.runtimeState().tickCount, 2u);
    EXPECT_TRUE(console.contains("PolicyEngine: Starting background control loop..."));
}

}  // namespace
}  // namespace quillmar::policy
