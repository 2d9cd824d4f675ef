#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::SleepRuntimeApplyResult;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class SleepRuntime : public ThermalManagerFixture {
protected:
    // Records when each "set_system_sleep_disabled" arrives and answers with `reply`.
    void answerSleepWith(json reply) {
        daemon.answer("set_system_sleep_disabled", [this, reply](const json& request) {
            sleepSends.push_back({clock.uptimeSeconds(), request});
            return FakeDaemonServer::Response::json(reply);
        });
    }
    std::vector<long> gapsBetweenSends(bool enabled) const {
        std::vector<double> times;
        for (const auto& [time, request] : sleepSends)
            if (request["enabled"] == enabled) times.push_back(time);
        std::vector<long> gaps;
        for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(std::lround(times[i] - times[i - 1]));
        return gaps;
    }

    std::vector<std::pair<double, json>> sleepSends;
};

TEST(SleepLowBatteryRule, WithholdsBelowTheBandAndAllowsAboveIt) {
    bool flag = false;
    auto allowed = [&flag](std::int64_t percent) {
        return controlcore::SleepRuntime::lowBatteryAllows(false, percent, 50, flag);
    };
    const std::pair<std::int64_t, bool> steps[] = {{48, false}, {49, false}, {50, false}, {51, false}, {52, true},
                                                   {51, true},  {50, true},  {49, true},  {48, false}};
    for (auto [percent, expected] : steps) EXPECT_EQ(allowed(percent), expected) << percent;

    flag = false;
    EXPECT_FALSE(controlcore::SleepRuntime::lowBatteryAllows(false, std::nullopt, 50, flag));  // unknown counts as low
    EXPECT_TRUE(flag);
    EXPECT_TRUE(controlcore::SleepRuntime::lowBatteryAllows(true, 5, 50, flag));  // external power seen lately
    EXPECT_FALSE(flag);
}

TEST_F(SleepRuntime, SendsTheDefaultConfigurationOnceAtStartUp) {
    auto& m = start();
    advance(seconds(3));
    const auto sends = daemon.requests("set_system_sleep_disabled");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0], json({{"cmd", "set_system_sleep_disabled"},
                              {"enabled", false},
                              {"battery_cutoff_percent", 50},
                              {"persist_user_intent", false}}));
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "false|50");
    EXPECT_FALSE(keepAwake.keepingAwake);
}

TEST_F(SleepRuntime, KeepsTheDisplayOnOnlyAfterTheDaemonConfirmed) {
    auto& m = start();
    m.sleep().displayKeepAliveEnabled.set(true);
    clock.advance(milliseconds(100));
    mainQueue.runUntilIdle();  // the debounced reconcile: the request is on its way
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().inFlightSignature(), "true|50");
    EXPECT_FALSE(keepAwake.displaySleepPrevented);
    settle();
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "true|50");
    EXPECT_TRUE(keepAwake.displaySleepPrevented);
    EXPECT_FALSE(keepAwake.keepingAwake);  // display only: no system keep-awake assertion

    keepAwake.lidClosed = true;
    advance(seconds(1));
    EXPECT_FALSE(keepAwake.displaySleepPrevented);
    keepAwake.externalDisplay = true;
    advance(seconds(1));
    EXPECT_TRUE(keepAwake.displaySleepPrevented);
}

// At rest (no display kept on) the monitor's pass every second reads no lid: nothing it decides
// depends on it. Once the display is kept on, the lid is read again.
TEST_F(SleepRuntime, ReadsTheLidOnlyWhileADisplayIsKeptOn) {
    auto& m = start();
    advance(seconds(3));
    const int atRest = keepAwake.lidReads;
    advance(seconds(5));
    EXPECT_EQ(keepAwake.lidReads, atRest);
    m.sleep().displayKeepAliveEnabled.set(true);
    settle();
    advance(seconds(2));
    EXPECT_GT(keepAwake.lidReads, atRest);
    EXPECT_TRUE(keepAwake.displaySleepPrevented);
}

TEST_F(SleepRuntime, FollowsExternalPowerForFiveMinutes) {
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    setBattery(10, true);
    auto& m = start();
    EXPECT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_TRUE(keepAwake.keepingAwake);
    EXPECT_EQ(keepAwake.mode, 1);

    setBattery(10, false);
    advance(minutes(4));
    EXPECT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    advance(minutes(1) + seconds(2));
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_TRUE(m.sleepRuntime().sleepLowBatteryVanillaActive());
    EXPECT_FALSE(keepAwake.keepingAwake);
    EXPECT_TRUE(m.sleep().userIntendedDarkKeepAliveEnabled.value());  // the intent stays
}

// A reading that says what the last one said stays on the power queue, yet still dates the
// adapter: the grace counts from the last look that saw it, not from the last change.
TEST_F(SleepRuntime, TheGraceCountsFromTheLastLookThatSawTheAdapterNotTheLastChange) {
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    setBattery(10, true);
    auto& m = start();
    advance(minutes(6));  // the same reading every second
    EXPECT_TRUE(keepAwake.keepingAwake);

    setBattery(10, false);
    advance(minutes(4));
    EXPECT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    advance(minutes(1) + seconds(2));
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_FALSE(keepAwake.keepingAwake);
}

// Each reconcile (once a second, and on every setting change) looks at the power sources and,
// on a Mac without a battery report, runs pmset: all of it on the power queue, none on the
// main queue, and the reconcile works with what the reading found.
TEST_F(SleepRuntime, ReadsThePowerSourcesAndPmsetOffTheMainQueue) {
    powerSources.descriptions = {};
    runner.pmsetOutput = "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t64%; discharging;\n";
    runner.mainQueue = &mainQueue;
    int sourceReads = 0;
    int sourceReadsOnMain = 0;
    powerSources.onRead = [&] {
        ++sourceReads;
        if (mainQueue.isCurrent()) ++sourceReadsOnMain;
    };
    auto& m = start();
    m.sleep().displayKeepAliveEnabled.set(true);
    advance(seconds(5));

    std::size_t pmsetRuns = 0;
    for (const auto& run : runner.runs) {
        EXPECT_FALSE(run.onMainQueue) << run.executable << " ran on the main queue";
        if (run.executable == "/usr/bin/pmset") ++pmsetRuns;
    }
    EXPECT_GE(pmsetRuns, 5u);
    EXPECT_GE(sourceReads, 5);
    EXPECT_EQ(sourceReadsOnMain, 0);
    EXPECT_TRUE(console.contains("battery=64"));
    EXPECT_TRUE(keepAwake.displaySleepPrevented);
}

// A reading works out both the adapter and the charge from one look at the power sources and,
// where they give no charge, from one run of pmset.
TEST_F(SleepRuntime, EachReadingLooksAtThePowerSourcesOnce) {
    std::map<double, int> readsAt;  // uptime in seconds: the readings are one a second at most
    powerSources.onRead = [&] { ++readsAt[clock.uptimeSeconds()]; };
    const auto pmsetRuns = [&] {
        return std::count_if(runner.runs.begin(), runner.runs.end(),
                             [](const SensorToolRunner::Run& run) { return run.executable == "/usr/bin/pmset"; });
    };
    // Readings are compared over a window where nothing changes, so no reading answers another.
    const auto expectOneLookPerReading = [&](const std::string& label, long pmsetPerReading) {
        advance(seconds(2));
        readsAt.clear();
        runner.runs.clear();
        advance(seconds(5));
        EXPECT_GE(readsAt.size(), 5u) << label;
        for (const auto& [at, reads] : readsAt) EXPECT_EQ(reads, 1) << label << " at " << at;
        EXPECT_EQ(pmsetRuns(), pmsetPerReading * static_cast<long>(readsAt.size())) << label;
    };

    setBattery(64, false);
    start();
    expectOneLookPerReading("described", 0);
    EXPECT_TRUE(console.contains("battery=64"));

    powerSources.descriptions = {};
    runner.pmsetOutput = "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t57%; discharging;\n";
    expectOneLookPerReading("no description", 1);
    EXPECT_TRUE(console.contains("battery=57"));
}

TEST_F(SleepRuntime, RunsTheVirtualClamshellOnlyWithoutARealExternalDisplay) {
    auto& m = start();
    m.setVirtualClamshellUserIntent(true, "page");
    m.setSafetyLockUserIntent(true, "page");
    m.sleep().darkKeepAliveMode.set(0);
    advance(seconds(1));
    EXPECT_TRUE(m.sleep().virtualDisplayEnabled.value());
    EXPECT_TRUE(m.sleep().lockOnLidOpenEnabled.value());
    EXPECT_EQ(m.sleep().darkKeepAliveMode.value(), 1);
    EXPECT_TRUE(keepAwake.virtualDisplay);
    EXPECT_TRUE(keepAwake.lidOpenLockMonitoring);

    keepAwake.externalDisplay = true;
    advance(seconds(2));
    EXPECT_FALSE(m.sleep().virtualDisplayEnabled.value());
    EXPECT_FALSE(m.sleep().lockOnLidOpenEnabled.value());
    EXPECT_FALSE(keepAwake.virtualDisplay);
    EXPECT_FALSE(keepAwake.lidOpenLockMonitoring);
    EXPECT_EQ(keepAwake.shieldReleases.back(), "safety lock disabled");
}

TEST_F(SleepRuntime, ReportsASupersededToggleAndAppliesOnlyTheLatest) {
    auto& m = start();
    std::vector<SleepRuntimeApplyResult> answers;
    m.applySleepPreventionUserRequest(true, [&](const SleepRuntimeApplyResult& r) { answers.push_back(r); });
    m.applySleepPreventionUserRequest(false, [&](const SleepRuntimeApplyResult& r) { answers.push_back(r); });
    settle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].succeeded);
    EXPECT_EQ(answers[0].code, "ERR_SLEEP_APPLY_SUPERSEDED");
    EXPECT_TRUE(answers[1].succeeded);
    EXPECT_FALSE(answers[1].requestedEnabled);
    EXPECT_FALSE(m.sleep().userIntendedDarkKeepAliveEnabled.value());
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "false|50");
    for (const auto& request : daemon.requests("set_system_sleep_disabled")) {
        if (request["enabled"] == true) {
            EXPECT_EQ(request["persist_user_intent"], true);
        }
    }
}

TEST_F(SleepRuntime, ReportsAnAnswerForTheOtherValueAsAMismatch) {
    auto& m = start();
    daemon.reply("set_system_sleep_disabled", {{"status", "ok"},
                                               {"requested_enabled", false},
                                               {"effective_enabled", false},
                                               {"low_battery_vanilla_active", false}});
    std::optional<SleepRuntimeApplyResult> answer;
    m.applySleepPreventionUserRequest(true, [&](const SleepRuntimeApplyResult& r) { answer = r; });
    settle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->succeeded);
    EXPECT_EQ(answer->code, "ERR_SLEEP_APPLY_REQUEST_MISMATCH");
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());  // not confirmed, so not in effect
}

TEST_F(SleepRuntime, BacksOffARefusedConfigurationUpToThirtySeconds) {
    answerSleepWith({{"status", "error"}, {"code", "ERR_SLEEP"}});
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    auto& m = start();
    advance(seconds(95));
    EXPECT_EQ(gapsBetweenSends(true), (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().retryAttempt(), 8);
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_FALSE(keepAwake.keepingAwake);

    // A different configuration goes out at once.
    m.sleep().sleepBatteryCutoffPercent.set(60);
    advance(seconds(1));
    EXPECT_EQ(sleepSends.back().second["battery_cutoff_percent"], 60);
}

// The daemon may keep system sleep on for its own reasons (a low battery it sees). The app
// must not answer that with an immediate resend every time: that would be a request loop.
TEST_F(SleepRuntime, DoesNotLoopWhenTheDaemonKeepsItsOwnState) {
    answerSleepWith({{"status", "ok"},
                     {"requested_enabled", true},
                     {"effective_enabled", false},
                     {"low_battery_vanilla_active", true}});
    defaults.setBoolean("darkKeepAliveUserIntentEnabled", true);
    auto& m = start();
    advance(seconds(40));
    EXPECT_EQ(gapsBetweenSends(true), (std::vector<long>{1, 2, 4, 8, 16}));
    EXPECT_TRUE(console.contains("Quillmar sleep reconcile (daemon-sleep-safety-state-changed)"));
    EXPECT_FALSE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_NE(m.sleepRuntime().daemonBookkeeping().lastSignature(), "true|50");
}

TEST_F(SleepRuntime, DebouncesPropertyChangesIntoOneReconcile) {
    auto& m = start();
    m.sleep().displayKeepAliveEnabled.set(true);
    clock.advance(milliseconds(50));
    mainQueue.runUntilIdle();
    m.sleep().displayKeepAliveEnabled.set(false);
    advance(milliseconds(200));
    EXPECT_EQ(console.count("Quillmar sleep reconcile (sleep-setting-change)"), 1u);
}

TEST_F(SleepRuntime, SuppressesAppNapWhileAsked) {
    auto& m = start();
    m.sleep().appNapSuppressionEnabled.set(true);
    advance(seconds(1));
    ASSERT_EQ(activities.active.size(), 1u);
    EXPECT_EQ(activities.lastOptions, 0xFFFFFFu);
    EXPECT_EQ(activities.lastReason, "Quillmar App Nap suppression");
    advance(seconds(2));
    EXPECT_EQ(activities.last, 1u);  // one activity, not one per reconcile
    m.sleep().appNapSuppressionEnabled.set(false);
    advance(seconds(1));
    EXPECT_TRUE(activities.active.empty());
}

}  // namespace
}  // namespace quillmar::testing
