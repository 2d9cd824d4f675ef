#include <gtest/gtest.h>

#include <memory>

#include "daemon/policy/CollisionArbitrator.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"
#include "tests/support/FakeFanSMC.h"
#include "tests/support/FixedCPUSensor.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using testing::FakeFanSMC;

struct ArbitratorRig {
    platform::ManualClock clock;
    testing::RecordingPolicyEventLog events;
    FakeFanSMC hardware;
    testing::FixedCPUSensor sensor;
    CollisionArbitrator arbitrator{std::make_unique<platform::ManualQueue>(CollisionArbitrator::kQueueLabel, clock),
                                   {hardware, sensor, events, &clock}};

    FeatureRequest request(std::string id, FeatureRank rank, std::vector<FanTarget> targets,
                           ResourceDomain domain = ResourceDomain::smcFan) {
        FeatureRequest r;
        r.featureId = std::move(id);
        r.rank = rank;
        r.domain = domain;
        r.trigger = "test";
        r.summary = "done";
        r.fanTargets = std::move(targets);
        return r;
    }
};

struct ArbitratorFixture : ::testing::Test, ArbitratorRig {};

TEST_F(ArbitratorFixture, WritesReadsBackAndRecordsOneEvent) {
    EXPECT_TRUE(arbitrator.applyFanTargets("fan.curve", "policy_tick", "applied", json{{"cpu_temp", 60.0}},
                                           {{0, true, 3000}, {1, false, std::nullopt}}));
    EXPECT_EQ(hardware.writes, (std::vector<std::string>{"mode0=manual", "rpm0=3000", "mode1=auto"}));
    ASSERT_EQ(events.decisions.size(), 1u);
    const auto& e = events.decisions[0];
    EXPECT_EQ(e.policyId, "fan.curve");
    EXPECT_EQ(e.action, "apply_fan_targets");
    EXPECT_EQ(e.resultState, "success");
    EXPECT_EQ(e.snapshot["cpu_temp"], 60.0);
    const auto& first = e.snapshot["targets"][0];
    EXPECT_EQ(first["rpm_readback"], 3000);
    EXPECT_EQ(first["rpm_verified"], true);
    EXPECT_EQ(first["rank"], 2);
    EXPECT_EQ(first["domain"], "smcFan");
    EXPECT_TRUE(e.snapshot["targets"][1]["rpm_verified"].is_null());
    EXPECT_EQ(first.size(), 11u);
}

TEST_F(ArbitratorFixture, ReadbackToleranceIsBelowSeventyFiveRPM) {
    hardware.rpmReadback[0] = 3074;
    EXPECT_TRUE(arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 3000}}));
    hardware.rpmReadback[0] = 3075;
    EXPECT_FALSE(arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 3000}}));
    EXPECT_EQ(events.decisions.back().resultState, "partial");
}

TEST_F(ArbitratorFixture, FailedModeStopsThatTargetButNotTheNext) {
    hardware.failing = {"mode0"};
    EXPECT_FALSE(arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 3000}, {1, true, 2500}}));
    EXPECT_EQ(hardware.writes, (std::vector<std::string>{"mode0=manual", "mode1=manual", "rpm1=2500"}));
    const auto& first = events.decisions.back().snapshot["targets"][0];
    EXPECT_EQ(first["mode_ok"], false);
    EXPECT_TRUE(first["rpm_ok"].is_null());
}

TEST_F(ArbitratorFixture, RefusesBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::function<void(ArbitratorRig&)> setup;
        std::vector<FanTarget> targets;
        std::string summaryPart;
        const char* snapshotKey;
    };
    const Case cases[] = {
        {"fan count 3", [](auto& f) { f.hardware.fanCount = 3; }, {{0, false, {}}}, "팬 범위", "fan_count"},
        {"unreadable count", [](auto& f) { f.hardware.fanCount.reset(); }, {}, "팬 범위", "fan_count"},
        {"duplicate index", [](auto&) {}, {{0, false, {}}, {0, false, {}}}, "팬 범위", "requested_fan_indices"},
        {"index past count", [](auto& f) { f.hardware.fanCount = 1; }, {{1, false, {}}}, "팬 범위", "fan_count"},
        {"unverified sensor",
         [](auto& f) { f.sensor.verified = false; },
         {{0, true, 2000}},
         "CPU 온도",
         "cpu_sensor_verified"},
        {"suspended",
         [](auto& f) { f.arbitrator.suspend("maintenance"); },
         {{0, false, {}}},
         "충돌 중재기",
         "suspended_reason"},
        {"above fan maximum",
         [](auto& f) {
             f.hardware.ranges[0] = {1200, 6000};
         },
         {{0, true, 6001}},
         "허용 속도",
         "fan_max_rpm"},
        {"below fan minimum",
         [](auto& f) {
             f.hardware.ranges[0] = {1200, 6000};
         },
         {{0, true, 1199}},
         "허용 속도",
         "fan_min_rpm"},
        {"negative speed without a known range", [](auto&) {}, {{0, true, -5}}, "허용 속도", "requested_rpm"},
    };
    for (const auto& c : cases) {
        auto fixture = std::make_unique<ArbitratorRig>();
        c.setup(*fixture);
        EXPECT_FALSE(fixture->arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), c.targets)) << c.name;
        EXPECT_TRUE(fixture->hardware.writes.empty()) << c.name;
        const auto& e = fixture->events.decisions.back();
        EXPECT_EQ(e.resultState, "blocked") << c.name;
        EXPECT_EQ(e.action, "fan_write_rejected") << c.name;
        EXPECT_NE(e.summary.find(c.summaryPart), std::string::npos) << c.name;
        EXPECT_TRUE(e.snapshot.contains(c.snapshotKey)) << c.name;
    }
}

TEST_F(ArbitratorFixture, AutomaticTargetsPassAnUnverifiedSensor) {
    sensor.verified = false;
    EXPECT_TRUE(arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, false, {}}, {1, false, {}}}));
}

TEST_F(ArbitratorFixture, TestBackendSeesOutOfRangeAttempts) {
    auto sandbox = std::make_shared<FakeFanSMC>();
    hardware.ranges[0] = {1200, 6000};
    arbitrator.setSMCForTesting(sandbox);
    arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 9000}});
    EXPECT_EQ(sandbox->writes, (std::vector<std::string>{"mode0=manual", "rpm0=9000"}));
    EXPECT_TRUE(hardware.writes.empty());
    arbitrator.resetSMCForTesting();
    EXPECT_FALSE(arbitrator.applyFanTargets("fan.curve", "t", "s", json::object(), {{0, true, 9000}}));
    EXPECT_TRUE(hardware.writes.empty());
}

TEST_F(ArbitratorFixture, ClientIdentityIsCheckedFirst) {
    auto r = request("client", FeatureRank::manual, {{0, true, 3000}});
    r.clientIdentity = ClientIdentity{"BADTEAM", "com.other", true, {}};
    arbitrator.suspend("hold");
    arbitrator.submit(r);
    EXPECT_FALSE(arbitrator.evaluateAndCommit());
    EXPECT_EQ(events.decisions.back().action, "client_rejected");
    EXPECT_EQ(events.decisions.back().snapshot["security"], "failed");
    arbitrator.resume("go");

    r.clientIdentity = ClientIdentity{"T7KXW3PJ58", "com.quillmar.node", false, {}};
    arbitrator.submit(r);
    EXPECT_FALSE(arbitrator.evaluateAndCommit());
    EXPECT_EQ(events.decisions.back().action, "client_rejected");

    r.clientIdentity->hardenedRuntime = true;
    arbitrator.submit(r);
    EXPECT_TRUE(arbitrator.evaluateAndCommit());
    EXPECT_EQ(hardware.targetRPM[0], 3000);
}

TEST_F(ArbitratorFixture, RanksPendingRequestsPerDomain) {
    arbitrator.submit(request("b", FeatureRank::manual, {{0, true, 1111}}));
    arbitrator.submit(request("b", FeatureRank::manual, {{0, true, 2222}}));  // replaces the first
    arbitrator.submit(request("z", FeatureRank::safety, {{1, true, 4000}}));
    arbitrator.submit(request("a", FeatureRank::autoProfile, {{0, true, 3333}}, ResourceDomain::dataIO));
    arbitrator.submit(request("c", FeatureRank::autoProfile, {{0, true, 5555}}, ResourceDomain::dataIO));
    EXPECT_TRUE(arbitrator.evaluateAndCommit());
    EXPECT_EQ(events.decisions.size(), 2u);
    EXPECT_EQ(hardware.targetRPM[1], 4000);
    EXPECT_EQ(hardware.targetRPM[0], 3333);  // "a" sorts before "c"
    events.decisions.clear();
    EXPECT_TRUE(arbitrator.evaluateAndCommit());  // nothing pending
    EXPECT_TRUE(events.decisions.empty());
}

TEST_F(ArbitratorFixture, RestoreAndAutomaticCheck) {
    hardware.manual = {{0, true}, {1, true}};
    EXPECT_FALSE(arbitrator.fansAreAutomatic());
    EXPECT_TRUE(arbitrator.restoreFansToAuto("policy_restore_auto"));
    EXPECT_TRUE(arbitrator.fansAreAutomatic());
    EXPECT_EQ(events.decisions.back().policyId, "fan.restore_auto");
    EXPECT_EQ(events.decisions.back().snapshot["fan_count"], 2);

    hardware.modeReadback[1] = std::nullopt;
    EXPECT_FALSE(arbitrator.fansAreAutomatic());

    hardware.fanCount = 0;
    EXPECT_TRUE(arbitrator.fansAreAutomatic());
    EXPECT_TRUE(arbitrator.restoreFansToAuto("x"));
    EXPECT_EQ(events.decisions.back().snapshot["targets"], json::array());

    hardware.fanCount.reset();
    EXPECT_FALSE(arbitrator.restoreFansToAuto("x"));
    EXPECT_EQ(events.decisions.back().resultState, "partial");
    EXPECT_TRUE(events.decisions.back().snapshot["fan_count"].is_null());
}

// A machine without an SMC has no fans to hand back: the tick's return to automatic control,
// every second, logs once that the hardware is absent, never a failed hand-back; an SMC that
// is there but does not answer still counts as a failure.
TEST_F(ArbitratorFixture, WithoutAnSMCThereIsNothingToHandBackAndItIsSaidOnce) {
    hardware.absent = true;
    for (int tick = 0; tick < 11; ++tick) {
        EXPECT_TRUE(arbitrator.fansAreAutomatic());
        EXPECT_TRUE(arbitrator.restoreFansToAuto("policy_restore_auto"));
    }
    ASSERT_EQ(events.decisions.size(), 1u);
    EXPECT_EQ(events.decisions[0].policyId, "fan.hardware_absent");
    EXPECT_EQ(events.decisions[0].resultState, "unavailable");
    EXPECT_TRUE(hardware.writes.empty());

    // The SMC comes, then goes: its absence is news again.
    hardware.absent = false;
    EXPECT_TRUE(arbitrator.restoreFansToAuto("policy_restore_auto"));
    hardware.absent = true;
    EXPECT_TRUE(arbitrator.restoreFansToAuto("policy_restore_auto"));
    EXPECT_EQ(events.decisions.back().policyId, "fan.hardware_absent");
    EXPECT_EQ(events.decisions.size(), 3u);

    // There but silent: a failed hand-back, as before.
    hardware.absent = false;
    hardware.fanCount.reset();
    EXPECT_FALSE(arbitrator.fansAreAutomatic());
    EXPECT_FALSE(arbitrator.restoreFansToAuto("policy_restore_auto"));
    EXPECT_EQ(events.decisions.back().policyId, "fan.restore_auto");
    EXPECT_EQ(events.decisions.back().resultState, "partial");
}

TEST_F(ArbitratorFixture, InterlockPoliciesRankAsSafety) {
    arbitrator.applyFanTargets("interlock.battery_heat_protection.fan", "t", "s", json::object(), {{0, false, {}}});
    EXPECT_EQ(events.decisions.back().snapshot["targets"][0]["rank"], 0);
}

TEST_F(ArbitratorFixture, SuspendAndResumeAreRecorded) {
    arbitrator.suspend("a");
    arbitrator.suspend("b");
    EXPECT_EQ(arbitrator.suspendedReason(), "b");
    arbitrator.resume("c");
    arbitrator.resume("c");
    EXPECT_FALSE(arbitrator.suspendedReason());
    ASSERT_EQ(events.decisions.size(), 4u);
    EXPECT_EQ(events.decisions[0].action, "suspend_writes");
    EXPECT_EQ(events.decisions[0].resultState, "active");
    EXPECT_EQ(events.decisions[3].action, "resume_writes");
}

}  // namespace
}  // namespace quillmar::policy
