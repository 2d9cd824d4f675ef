// The limiter on a replacement SMC (the self-test's path) and its safety states.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "daemon/hardware/ChargeHysteresis.h"
#include "daemon/hardware/SafetyStates.h"
#include "tests/daemon/hardware/ChargeLimiterTestSupport.h"

namespace quillmar::hardware {
namespace {

using testing::ChargeLimiterHarness;
using State = ChargeLimiter::LimiterState;

// Puts each test's limiter on the harness's fake SMC before the body runs. limiter() asks the
// harness anew on each call, so it follows a restart to the new limiter, which then has to be
// given the fake SMC again if the test needs it.
class ChargeLimiterSMCPath : public ::testing::Test {
protected:
    void SetUp() override { limiter().setSMCForTesting(h.smc); }
    ChargeLimiter& limiter() { return h.limiter(); }
    State state() { return limiter().inspectForTesting().state; }
    // The value comes back as JSON text: a string keeps its quotes ("\"partial\""), a boolean
    // reads true or false, and a key the record lacks gives null instead of throwing.
    std::string record(const char* key) { return limiter().lastApplyState().value(key, nlohmann::json()).dump(); }

    ChargeLimiterHarness h;
};

// The charge limit as a kernel's battery threshold (a Linux laptop): written in this process,
// never through the battery tool.
class ChargeLimiterKernelThresholds : public ::testing::Test {
protected:
    void SetUp() override {
        h.battery->kernelLimit = true;
        // An Intel name with a battery is refused as unsupported in
        // UnsupportedHardwareIsNeverWritten, so here it is the kernel's threshold that makes the
        // limiter usable.
        h.battery->processor = "Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz";
        // The tool is installed so that an empty request list means the limiter passed it over,
        // not that there was none to start.
        h.installTool();
    }
    ChargeLimiter& limiter() { return h.limiter(); }
    std::string record(const char* key) { return limiter().lastApplyState().value(key, nlohmann::json()).dump(); }
    // Counts attempts, not successes: the fake logs a limit write that it then refuses, which is
    // why one refusal reads as 1 below.
    long limitWrites() const { return std::count(h.smc->writes.begin(), h.smc->writes.end(), "limit"); }

    ChargeLimiterHarness h;
};

TEST_F(ChargeLimiterKernelThresholds, LimitIsWrittenInThisProcess) {
    h.battery->percent = 50;
    EXPECT_TRUE(limiter().enableLimit({60}));
    EXPECT_EQ(h.smc->limit, 60);
    EXPECT_TRUE(h.smc->chargingEnabled) << "below the limit the kernel charges";
    EXPECT_EQ(record("status"), "\"success\"");
    EXPECT_TRUE(h.runner->requests.empty()) << "no battery tool is started";
}

// A threshold the kernel refuses (out of its range, or one the firmware keeps elsewhere) is the
// verdict with the kernel's reason, is not written again while the kernel says the same, and
// holds no charging in the limit's place.
TEST_F(ChargeLimiterKernelThresholds, RefusedLimitIsToldNotRewrittenAndHoldsNothing) {
    const std::string why = "the battery refused 60 % as its charge end threshold (invalid argument)";
    h.battery->percent = 64;
    h.smc->failing = {"limit"};
    h.smc->limitRefusal = why;
    EXPECT_FALSE(limiter().enableLimit({60}));
    EXPECT_EQ(record("status"), "\"error\"");
    // Dumping the expected text through the same JSON library gives it the quotes and escapes that
    // record() returns.
    EXPECT_EQ(record("summary"), nlohmann::json(why).dump());
    EXPECT_TRUE(h.smc->chargingEnabled) << "charging is left to the machine, not held instead";
    // All four levels lie above 60, so the charging decision stays the same throughout. What
    // varies is only the percentage, and that alone must not bring on another limit write.
    for (int level : {65, 64, 66, 63}) {
        h.battery->percent = level;
        EXPECT_FALSE(limiter().enableLimit({60}));
    }
    EXPECT_EQ(limitWrites(), 1) << "refused once; the ticks after it write nothing";
    EXPECT_EQ(record("status"), "\"error\"");
    EXPECT_EQ(record("summary"), nlohmann::json(why).dump());
    EXPECT_TRUE(h.smc->chargingEnabled);
    EXPECT_TRUE(h.runner->requests.empty());

    // The machine changed (its battery came back): the limit is tried again and holds.
    h.smc->failing.clear();
    h.smc->limitRefusal.reset();
    // Request and level (60 at 63 %) are those of the last refused tick and nothing is forced, so
    // only the vanished refusal can take the write count from 1 to 2.
    EXPECT_TRUE(limiter().enableLimit({60}));
    EXPECT_EQ(limitWrites(), 2);
    EXPECT_EQ(h.smc->limit, 60);
    EXPECT_EQ(record("status"), "\"success\"");
}

TEST(ChargeLimiter, StartsWithAnUnknownApplyRecord) {
    ChargeLimiterHarness h;
    // The whole object is compared, so a further key in the initial record fails this test as
    // surely as a changed text.
    EXPECT_EQ(h.limiter().lastApplyState(),
              (nlohmann::json{{"status", "unknown"}, {"summary", "battery policy has not been applied yet"}}));
    EXPECT_FALSE(h.limiter().helperFailureHeartbeatState());
}

// shouldBlock remembers its last answer, so the order of the calls is part of the test. With a
// limit of 80 it blocks from 80 up, allows from 77 down, and in between repeats what it said
// before.
TEST(ChargeHysteresis, HoldsFromTheLimitAndResumesThreeBelow) {
    ChargeHysteresis hysteresis;
    EXPECT_FALSE(hysteresis.shouldBlock(79, 80)) << "a fresh limiter allows inside the band";
    struct Step {
        int level;
        bool block;
    };
    // The same level can give both answers: 79 was allowed on the fresh object above but is
    // blocked here, coming after 80. Reaching 77 releases the block, and 78 after it stays
    // allowed.
    for (const Step& step :
         {Step{75, false}, Step{78, false}, Step{80, true}, Step{79, true}, Step{77, false}, Step{78, false}}) {
        EXPECT_EQ(hysteresis.shouldBlock(step.level, 80), step.block) << "level " << step.level;
    }
    // Three below a limit of 3 would be 0 %, so the resume level is held at 1. Still blocked at 2,
    // the battery may charge again at 1 instead of having to run empty first.
    EXPECT_TRUE(hysteresis.shouldBlock(3, 3));
    EXPECT_TRUE(hysteresis.shouldBlock(2, 3)) << "with a limit of 3 charging resumes only at 1 %";
    EXPECT_FALSE(hysteresis.shouldBlock(1, 3));
}

TEST_F(ChargeLimiterSMCPath, ClampsTheLimitBeforeItReachesTheHardware) {
    h.battery->percent = 50;
    EXPECT_TRUE(limiter().enableLimit({.limit = 150}));
    EXPECT_EQ(h.smc->limit, 100);
    // The record carries the clamped value, not the requested one: 150 is told as 100, and 0 below
    // as 1, matching what the hardware received.
    EXPECT_EQ(limiter().lastApplyState()["target_limit"], 100);
    EXPECT_TRUE(limiter().enableLimit({.limit = 0}));
    EXPECT_EQ(h.smc->limit, 1);
    EXPECT_EQ(limiter().lastApplyState()["target_limit"], 1);
}

TEST_F(ChargeLimiterSMCPath, RepeatIsOnlyVerifiedAndForceWritesAgain) {
    // 85 is above the limit, so this maintain cuts charging and the indicator goes to 3, the value
    // that belongs to the "green" policy.
    h.battery->percent = 85;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_FALSE(h.smc->chargingEnabled);
    EXPECT_EQ(h.smc->indicator, 3);
    EXPECT_EQ(record("operation"), "\"maintain\"");
    EXPECT_EQ(record("charge_indicator_policy"), "\"green\"");
    const auto generation = limiter().lastApplyWithGeneration().generation;

    h.smc->writes.clear();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    // The limit, charging and discharge settings are already in place and get no new write; the
    // indicator is written all the same. The generation still rises by one, so a caller watching
    // it sees that a tick took place.
    EXPECT_EQ(h.smc->writes, std::vector<std::string>{"indicator"});
    EXPECT_EQ(record("operation"), "\"maintain_verified_duplicate\"");
    EXPECT_EQ(limiter().lastApplyWithGeneration().generation, generation + 1);

    h.smc->writes.clear();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80, .force = true}));
    // The comparison includes the order: the three controls first and the indicator last, once it
    // is known whether they took hold.
    EXPECT_EQ(h.smc->writes, (std::vector<std::string>{"limit", "charging", "discharge", "indicator"}));
    auto events = h.events("battery.native_charge_limiter");
    ASSERT_EQ(events.size(), 2u) << "the verified repeat writes no event";
    // Events come newest first: the forced call was the second of the two that wrote one, yet it
    // stands at index 0.
    EXPECT_EQ(events[0].trigger, "enable_limit_forced");
    EXPECT_EQ(events[0].action, "native_smc_disable_charging");
}

// A failed apply must not count as the last good command. If it did, the same unforced request
// would take the verify-only path and the missing charging write would never be made up.
TEST_F(ChargeLimiterSMCPath, FailedWriteIsPartialAndRetriedInFull) {
    h.battery->percent = 50;
    h.smc->failing = {"charging"};
    EXPECT_FALSE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(record("status"), "\"partial\"");
    // The indicator is left alone when a control write fails, so it doesn't show a state that the
    // battery isn't in.
    EXPECT_EQ(record("charge_indicator_policy"), "\"unchanged_due_to_control_failure\"");
    EXPECT_EQ(h.delayed.pendingCount(), 0u) << "no optimised-charging check after a failed write";

    h.smc->failing.clear();
    h.smc->writes.clear();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(h.smc->writes, (std::vector<std::string>{"limit", "charging", "discharge", "indicator"}));
    EXPECT_EQ(h.delayed.pendingCount(), 1u);
}

TEST_F(ChargeLimiterSMCPath, SafetyDrainCutsChargingAndShowsTheIndicatorOff) {
    // At 40 % with a limit of 80 an ordinary request would allow charging, so the cut seen here
    // comes from the drain mode and not from the level.
    h.battery->percent = 40;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80, .mode = hardware::ChargeLimitRequest::Mode::safetyDrain}));
    EXPECT_FALSE(h.smc->chargingEnabled);
    EXPECT_TRUE(h.smc->adapterDischarge);
    EXPECT_EQ(h.smc->indicator, 1);
    EXPECT_EQ(record("charge_indicator_policy"), "\"off\"");
    EXPECT_FALSE(limiter().inspectForTesting().lastChargeDecision) << "the hysteresis memory is not touched";
}

// Partial has two causes: a control write that failed, or, as here, controls that went through and
// an indicator that didn't. Either one makes enableLimit return false.
TEST_F(ChargeLimiterSMCPath, IndicatorFailureAloneIsPartial) {
    h.smc->failing = {"indicator"};
    EXPECT_FALSE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(record("status"), "\"partial\"");
    EXPECT_EQ(record("charge_indicator_controlled"), "true");
}

TEST_F(ChargeLimiterSMCPath, DisableWritesVanillaAndAnUnforcedRepeatOnlyVerifies) {
    h.battery->percent = 10;
    limiter().enableLimit({.limit = 80});
    ASSERT_EQ(state(), State::deepDischargeRecovery);
    // A forced disable writes all four values each time, even when the hardware already stands at
    // vanilla. The first round also ends the deep discharge recovery entered at 10 %.
    for (int i = 0; i < 3; ++i) {
        h.smc->writes.clear();
        EXPECT_TRUE(limiter().disableLimit(true));
        EXPECT_EQ(h.smc->writes, (std::vector<std::string>{"limit", "charging", "discharge", "indicator"}));
    }
    EXPECT_TRUE(h.smc->isVanilla());
    EXPECT_EQ(h.smc->indicator, 4);
    EXPECT_EQ(state(), State::normal);
    h.smc->writes.clear();
    EXPECT_TRUE(limiter().disableLimit(false));
    // Unforced, the vanilla settings are only confirmed by reading, and as with a repeated enable
    // the indicator is the one thing written.
    EXPECT_EQ(h.smc->writes, std::vector<std::string>{"indicator"});
    EXPECT_EQ(record("operation"), "\"disable_verified_duplicate\"");
}

// Unlike deep discharge recovery, which a disable ends, these two states outlast it: turning the
// limit off must cut short neither a cooling period nor a yield to the system.
TEST_F(ChargeLimiterSMCPath, DisableLeavesThermalLockoutAndYieldInPlace) {
    struct Case {
        State state;
        std::function<void()> enter;
    };
    const Case cases[] = {
        {State::thermalLockout,
         [&] {
             h.battery->temperatures = {50.0};
             limiter().enableLimit({.limit = 80});
             // The battery is cool again before the disable, so what keeps the lockout is the
             // remembered state and not a fresh hot reading.
             h.battery->temperatures = {30.0};
         }},
        {State::appleOBCYield,
         [&] {
             h.battery->percent = 85;
             limiter().enableLimit({.limit = 80});
             // The read-back now contradicts the charging cut just written. The delayed check, due
             // within two seconds, finds this and starts the yield; the override is then removed
             // so that later reads match the writes.
             h.smc->chargingReadback = std::optional<bool>(true);
             h.delayed.advance(std::chrono::seconds(2));
             h.smc->chargingReadback.reset();
         }},
    };
    for (const auto& c : cases) {
        // A restart restores the stored state, and setSMCForTesting ends it. Without that call the
        // second case would begin in the first one's thermal lockout.
        h.restart().setSMCForTesting(h.smc);
        c.enter();
        ASSERT_EQ(state(), c.state);
        EXPECT_TRUE(limiter().disableLimit(true));
        EXPECT_EQ(state(), c.state);
    }
}

TEST(ChargeLimiter, UnsupportedHardwareIsNeverWritten) {
    struct Case {
        bool battery;
        std::optional<std::string> processor;
    };
    // Each case lacks one thing: the battery, an Apple processor, or a processor name altogether.
    // An unknown name counts as unsupported.
    for (const Case& c : {Case{false, "Apple M1"}, Case{true, "Intel(R) Core(TM) i9"}, Case{true, std::nullopt}}) {
        ChargeLimiterHarness h;
        h.battery->battery = c.battery;
        h.battery->processor = c.processor;
        EXPECT_FALSE(h.limiter().enableLimit({.limit = 80}));
        EXPECT_EQ(h.limiter().lastApplyState()["error_code"], "ERR_HARDWARE_UNSUPPORTED");
        EXPECT_TRUE(h.limiter().disableLimit(false)) << "the fake reads back vanilla";
        EXPECT_EQ(h.limiter().lastApplyState()["hardware_applicability"], "verified_vanilla");
        // Changed directly in the fake, so the state is no longer vanilla. The limiter may not
        // write to this hardware to put it right, so all it can do is report that vanilla is
        // unverified.
        h.smc->chargingEnabled = false;
        EXPECT_FALSE(h.limiter().disableLimit(false));
        EXPECT_EQ(h.limiter().lastApplyState()["error_code"], "ERR_UNSUPPORTED_HARDWARE_VANILLA_UNVERIFIED");
        EXPECT_TRUE(h.smc->writes.empty());
        EXPECT_TRUE(h.runner->requests.empty());
    }
}

TEST_F(ChargeLimiterSMCPath, ProcessorNameIsTrimmedAndCaseBlind) {
    // Takes away the fake SMC from SetUp, so that the answer rests on the processor name.
    limiter().resetSMCForTesting();
    h.battery->processor = "  APPLE M3 Max\n";
    EXPECT_TRUE(limiter().batteryControlIsSupported());
}

// --- Safety states.

TEST_F(ChargeLimiterSMCPath, DeepDischargeAllowsChargingAndRecoversAboveTenPercent) {
    // Starts as a limiter holding at 80 would have left the hardware, with charging cut, so the
    // recovery has something to undo.
    h.smc->chargingEnabled = false;
    h.smc->limit = 80;
    h.battery->percent = 10;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::deepDischargeRecovery);
    EXPECT_TRUE(h.smc->chargingEnabled);
    EXPECT_EQ(h.smc->limit, 80) << "deep discharge leaves the limit as written";
    // This local hides the fixture's record() for the rest of the test and holds the JSON itself,
    // so the values below are compared without quotes.
    auto record = limiter().lastApplyState();
    EXPECT_EQ(record["operation"], "deep_discharge_recovery");
    // The record gives the recovery's own target of 100, though the hardware still holds 80. The
    // 80 that was asked for is kept in the event's input snapshot.
    EXPECT_EQ(record["target_limit"], 100);
    EXPECT_EQ(record["safety_yield_active"], true);
    auto events = h.events("battery.deep_discharge_recovery");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(events[0].payload)["input_snapshot"]["requested_limit"], 80);
    // The state is stored on entry, so a daemon restarted in the middle of a recovery knows of it.
    EXPECT_EQ(h.defaults->dictionary(SafetyStates::kPersistenceKey)->at("state"), "deepDischargeRecovery");

    // The recovery covers 10 % and below, so 11 is the first level that ends it. The tick that
    // ends it also applies the limit, with no gap until the next one.
    h.battery->percent = 11;
    h.smc->writes.clear();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::normal);
    EXPECT_EQ(limiter().lastApplyState()["operation"], "maintain") << "applied in full after the recovery";
}

TEST_F(ChargeLimiterSMCPath, ThermalLockoutStartsAt45AndEndsAfterTenCoolMinutes) {
    // The hottest sensor decides: 44.9 beside 30.0 is still normal, while 45.0 beside the same
    // 30.0 locks out.
    h.battery->temperatures = {44.9, 30.0};
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::normal);

    h.battery->temperatures = {45.0, 30.0};
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::thermalLockout);
    EXPECT_TRUE(h.smc->isVanilla());
    EXPECT_EQ(limiter().lastApplyState()["operation"], "thermal_lockout");
    const auto until = limiter().inspectForTesting().stateUntil;
    ASSERT_TRUE(until);
    EXPECT_EQ(*until - h.clock.now(), std::chrono::seconds(600));

    h.battery->temperatures = {20.0};
    // One second short of the 600, a battery at 20 degrees is still locked out: being cool does
    // not shorten the time.
    h.clock.advance(std::chrono::seconds(599));
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::thermalLockout);
    EXPECT_EQ(limiter().inspectForTesting().stateUntil, until) << "a running lockout keeps its end time";
    h.clock.advance(std::chrono::seconds(1));
    // The time is up, but the lockout also needs proof of a cool battery. 35.1 is too warm, and an
    // empty list or a NaN proves nothing, so each of them keeps the lockout going.
    for (auto readings : {std::vector<double>{35.1, 20.0}, std::vector<double>{}, std::vector<double>{NAN}}) {
        h.battery->temperatures = readings;
        EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
        EXPECT_EQ(state(), State::thermalLockout);
    }
    // 35.0 is the warmest reading that still ends the lockout, ten degrees below where it starts.
    // It ends at once, as the poor readings before it did not start another ten minutes.
    h.battery->temperatures = {35.0, 34.0};
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::normal);
    EXPECT_EQ(limiter().lastApplyState()["operation"], "maintain");
    EXPECT_GE(h.events("battery.thermal_lockout").size(), 1u);
}

TEST_F(ChargeLimiterSMCPath, IncompleteRestoreIsPartialAndTheNextTickRetries) {
    h.battery->percent = 5;
    h.smc->failing = {"indicator"};
    EXPECT_FALSE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(limiter().lastApplyState()["status"], "partial");
    // The state is entered even though the restore was incomplete. The next plain tick then
    // finishes the job, with no need for force.
    EXPECT_EQ(state(), State::deepDischargeRecovery);
    h.smc->failing.clear();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(limiter().lastApplyState()["status"], "success");
}

TEST_F(ChargeLimiterSMCPath, OptimisedChargingOverrideYieldsForAnHour) {
    h.battery->percent = 85;
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    h.smc->chargingReadback = std::optional<bool>(true);  // the system turned charging back on
    h.delayed.advance(std::chrono::seconds(2));
    EXPECT_EQ(state(), State::appleOBCYield);
    EXPECT_EQ(limiter().lastApplyState()["operation"], "apple_obc_yield");
    EXPECT_EQ(h.events("battery.apple_obc_yield").size(), 1u);

    h.smc->writes.clear();
    // Even a forced request writes nothing during the yield, not even the indicator, and still
    // returns true. A caller has to look at the status to learn that the limit isn't being held.
    EXPECT_TRUE(limiter().enableLimit({.limit = 80, .force = true}));
    EXPECT_EQ(limiter().lastApplyState()["status"], "yield");
    EXPECT_EQ(limiter().lastApplyState()["charging_allowed"], "yield_to_apple_obc");
    EXPECT_TRUE(h.smc->writes.empty());

    h.clock.advance(std::chrono::seconds(3600));
    // Without this the fake would go on reporting charging as on, whatever the limiter writes
    // after the yield.
    h.smc->chargingReadback.reset();
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(state(), State::normal);
}

TEST_F(ChargeLimiterSMCPath, DelayedCheckOfAGoneLimiterDoesNothing) {
    EXPECT_TRUE(limiter().enableLimit({.limit = 80}));
    h.restart();
    // The queue outlives the limiter and still runs its check, as the count of 1 shows. The
    // callback therefore has to notice that its limiter is gone before it touches it.
    EXPECT_EQ(h.delayed.advance(std::chrono::seconds(3)), 1u);
}

TEST(ChargeLimiter, SafetyStateSurvivesARestart) {
    ChargeLimiterHarness h;
    h.limiter().setSMCForTesting(h.smc);
    h.battery->temperatures = {50.0};
    h.limiter().enableLimit({.limit = 80});
    const auto until = h.limiter().inspectForTesting().stateUntil;
    // Inspected before any tick and without setSMCForTesting, which would end the state, so what
    // is seen here comes from the store alone.
    const auto restarted = h.restart().inspectForTesting();
    EXPECT_EQ(restarted.state, State::thermalLockout);
    ASSERT_TRUE(restarted.stateUntil);
    // The end time is stored as seconds in a floating-point number, so it may come back slightly
    // rounded; an exact comparison could fail.
    EXPECT_LT(std::chrono::abs(*restarted.stateUntil - *until), std::chrono::milliseconds(1));
}

TEST(ChargeLimiter, RestoresStoredStatesAndIgnoresMalformedOnes) {
    // Seconds since the epoch, behind the harness's clock, whereas the 1.8 billion used below lies
    // ahead of it.
    const double past = 1'600'000'000.0;
    struct Case {
        nlohmann::json stored;
        State expected;
        bool hasUntil;
    };
    // A yield that has run out, an unknown name and a state that isn't a string all start as
    // normal. A lockout whose end is missing or unreadable is kept without one, since dropping it
    // could allow charging limits on a hot battery.
    for (const Case& c :
         {Case{{{"state", "appleOBCYield"}, {"until", past}}, State::normal, false},
          Case{{{"state", "appleOBCYield"}, {"until", 1'800'000'000.0}}, State::appleOBCYield, true},
          Case{{{"state", "sleeping"}}, State::normal, false}, Case{{{"state", 3}}, State::normal, false},
          Case{{{"state", "thermalLockout"}, {"until", "soon"}}, State::thermalLockout, false},
          Case{{{"state", "thermalLockout"}}, State::thermalLockout, false}}) {
        ChargeLimiterHarness h;
        // The key is spelled out here, so renaming it in the limiter fails this test: states
        // stored under the old name would no longer be found.
        h.defaults->setValue("com.quillmar.chargeLimiter.state.v1", c.stored);
        const auto restored = h.restart().inspectForTesting();
        EXPECT_EQ(restored.state, c.expected) << c.stored.dump();
        EXPECT_EQ(restored.stateUntil.has_value(), c.hasUntil) << c.stored.dump();
    }
}

TEST(ChargeLimiter, RestoredLockoutWithoutEndGetsTenMinutesAtItsFirstGate) {
    ChargeLimiterHarness h;
    h.defaults->setValue("com.quillmar.chargeLimiter.state.v1", nlohmann::json{{"state", "thermalLockout"}});
    auto& limiter = h.restart();
    // The replacement SMC alone: setSMCForTesting would also end the restored state.
    limiter.changeTestHooks([&](ChargeLimiterTestHooks& hooks) { hooks.smcOverride = h.smc; });
    h.battery->temperatures = {20.0};
    // At 20 degrees a lockout with no end could seem to be over. The first tick gives it a full
    // ten minutes from now instead, so it can neither end at once nor last for good.
    EXPECT_TRUE(limiter.enableLimit({.limit = 80}));
    const auto restored = limiter.inspectForTesting();
    EXPECT_EQ(restored.state, State::thermalLockout);
    ASSERT_TRUE(restored.stateUntil);
    EXPECT_EQ(*restored.stateUntil - h.clock.now(), std::chrono::seconds(600));
}

TEST(ChargeLimiter, TestHooksResetStateAndSignature) {
    ChargeLimiterHarness h;
    auto& limiter = h.limiter();
    limiter.setSMCForTesting(h.smc);
    limiter.enableLimit({.limit = 80});
    h.battery->temperatures = {50.0};
    limiter.enableLimit({.limit = 80});
    ASSERT_EQ(limiter.inspectForTesting().state, State::thermalLockout);
    h.battery->temperatures = {30.0};
    // No enableLimit runs between this call and the checks, so the call itself ends the lockout.
    // It also drops the command signature, so the next enable can't pass as a verified repeat.
    limiter.setSMCForTesting(h.smc);
    EXPECT_EQ(limiter.inspectForTesting().state, State::normal);
    EXPECT_FALSE(limiter.inspectForTesting().lastCommandSignature);
    limiter.enableLimit({.limit = 80});
    limiter.resetCommandStateForTesting();
    EXPECT_EQ(limiter.lastApplyWithGeneration().generation, 0u);
    EXPECT_EQ(limiter.lastApplyState()["status"], "unknown");
    // This answer outranks the fake SMC, which is still installed: the enable below fails although
    // the hardware could take the write.
    limiter.setBatteryControlSupportedForTesting(false);
    EXPECT_FALSE(limiter.enableLimit({.limit = 80}));
}

// The self-test's limiter has no delayed queue: no read-back can change a verdict later.
TEST(ChargeLimiter, WithoutADelayedQueueNoReadbackIsScheduled) {
    ChargeLimiterHarness h;
    auto environment = h.environment();
    environment.runAfter = nullptr;
    // Built from the harness's own environment, so a check it scheduled would show up in
    // h.delayed. The harness's limiter at the end proves that: the same request there brings the
    // count to 1.
    ChargeLimiter limiter(std::move(environment), *h.smc);
    limiter.setSMCForTesting(h.smc);
    h.battery->percent = 90;
    EXPECT_TRUE(limiter.enableLimit({.limit = 80}));
    EXPECT_EQ(h.delayed.pendingCount(), 0u);
    h.limiter().setSMCForTesting(h.smc);
    EXPECT_TRUE(h.limiter().enableLimit({.limit = 80}));
    EXPECT_EQ(h.delayed.pendingCount(), 1u) << "the daemon's limiter does schedule it";
}

}  // namespace
}  // namespace quillmar::hardware
