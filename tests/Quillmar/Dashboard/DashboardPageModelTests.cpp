#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Quillmar/ControlCore/FanMode.h"
#include "Quillmar/Dashboard/DashboardPageLayout.h"
#include "Quillmar/Dashboard/DashboardPageModel.h"
#include "Quillmar/Dashboard/DashboardTopPanels.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"
#include "tests/support/Eventually.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardPageLayout;
using dashboard::DashboardPageModel;
using dashboard::DashboardTopPanels;
using Mode = DashboardPageModel::RefreshMode;
using namespace std::chrono_literals;

constexpr const char* kCompletionEn = "Dashboard readback complete. Graphs and cards now use daemon values.";
constexpr const char* kCompletionKo =
    "대시보드를 새로 읽었습니다. 그래프와 관제 카드가 이제 quillmar-node의 실제 값을 보여 줍니다.";
constexpr const char* kFailureEn = "Daemon connection failed. Check the installed LaunchDaemon and socket.";

class DashboardPageModelTest : public DashboardFixture {
protected:
    void SetUp() override {
        DashboardFixture::SetUp();
        profilerNamesAMacBookProWith("M2 Max");
    }

    // Moves the clock by one timer interval and runs what falls due on the main queue only.
    void tick() { mainQueue.advance(DashboardPageModel::kRefreshInterval); }

    json heatActive(bool active) {
        return json{
            {"status", "ok"}, {"battery_percent", 77}, {"heat_protection_active", active}, {"max_battery_temp", 38.0}};
    }
};

TEST_F(DashboardPageModelTest, StartsFromTheManagerAndTheStartUpValues) {
    sensors.fan0RPM.set(1300);
    batteryCare.chargeLimit.set(75);
    batteryCare.chargeProtectorEnabled.set(false);
    fan.fanMode.set(controlcore::FanMode::manual);
    fan.currentProfile.set("Silent");
    sleep.darkKeepAliveEnabled.set(true);
    startup.hardwareProfile.modelIdentifier = "Mac14,6";
    startup.hardwareProfile.fanCount = 2;
    startup.hardwareProfile.hasBattery = true;
    startup.hardwareProfile.supportsSMCFanControl = true;
    startup.powerInfo.batteryPercent = 64;
    startup.powerInfo.powerSourceState = "AC Power";
    const auto& state = makeModel().state();
    EXPECT_EQ(state.daemonStatus, "checking");
    EXPECT_EQ(state.watchdogStatus, "checking");
    EXPECT_EQ(state.fan0RPM, 1300);
    EXPECT_EQ(state.batteryPercent, 64);
    EXPECT_EQ(state.batteryPowerSource, "AC Power");
    EXPECT_EQ(state.batteryTarget, 75);
    EXPECT_FALSE(state.chargeProtectorEnabled);
    EXPECT_TRUE(state.fanPolicyEnabled);
    EXPECT_EQ(state.fanPresetName, "Silent");
    EXPECT_TRUE(state.sleepDisabledByQuillmar);
    EXPECT_EQ(state.hardwareModel, "Mac14,6");
    EXPECT_EQ(state.fanCount, 2);
    EXPECT_TRUE(state.supportsFan);
    EXPECT_TRUE(state.thermalSamples.empty()) << "no padding before the first reading";
    EXPECT_EQ(tokenName(state.actionColor), "grey");
    ASSERT_EQ(state.timeline.size(), 1u);
    EXPECT_EQ(state.timeline[0].title, "Waiting for the first readback");
    EXPECT_EQ(model->daemonPresentationText(), "Checking");
    EXPECT_EQ(model->actionStatusText(), "Reading the live state from quillmar-node…");
    EXPECT_EQ(model->lastUpdatedText(), "Waiting");
    EXPECT_EQ(model->currentDriverText(), "macOS Default");
    EXPECT_EQ(tokenName(model->formats().daemonPresentationColor()), "grey");

    // An unread charge stays unread; a connected daemon shows from the start.
    startup.powerInfo = {};
    connection.daemonAvailable.set(true);
    preferences.selectedLanguage.set("ko");
    const auto& again = makeModel().state();
    EXPECT_FALSE(again.batteryPercent);
    EXPECT_EQ(again.batteryPowerSource, "-");
    EXPECT_EQ(again.daemonStatus, "connected");
    EXPECT_EQ(again.watchdogStatus, "alive");
    EXPECT_EQ(again.timeline[0].title, "첫 readback을 기다리는 중");
    EXPECT_EQ(model->daemonPresentationText(), "연결됨");
    EXPECT_EQ(model->currentDriverText(), "macOS 기본");
}

// While the first readback is still out, nothing the daemon has not said is shown as said: not
// an idle processor, not zero threads, not the protector's band or the stored limit.
TEST_F(DashboardPageModelTest, BeforeTheFirstReadbackUnknownFiguresShowAsUnknown) {
    batteryCare.chargeProtectorEnabled.set(true);
    startup.hardwareProfile.hasBattery = true;
    auto& page = makeModel();
    ASSERT_EQ(page.state().daemonStatus, "checking");
    const auto cpuValues = [&page] {
        const DashboardTopPanels panels(page.state(), page.managerValues(), page.localizer());
        const auto card = panels.pressureCards()[0];
        std::vector<std::string> out;
        for (const auto& metric : card.left) out.push_back(metric.value);
        for (const auto& metric : card.right) out.push_back(metric.value);
        return out;
    };
    EXPECT_EQ(cpuValues(), (std::vector<std::string>(5, "-")));
    for (const auto& metric : page.summaries().batteryStatusMetrics()) EXPECT_EQ(metric.value, "-") << metric.label;

    page.startDashboardRefresh();
    settle();
    EXPECT_EQ(cpuValues(), (std::vector<std::string>{"12.5%", "20.0%", "67.5%", "2048", "512"}));
    EXPECT_EQ(page.summaries().batteryStatusMetrics().at(0).value, "80%");
}

// The event log is the costliest read and changes rarely: the timer's refreshes read it on every
// fifth pass, while the first, the user's and a change of language read it at once; the rows
// last read stay on the ticker in between.
TEST_F(DashboardPageModelTest, TheTimerReadsTheEventLogOnEveryFifthRefreshOnly) {
    auto& page = makeModel();
    // The log's pages, not the newest fan decision every refresh reads on its own (one entry).
    const auto eventLogReads = [&] {
        const auto limits = daemon.evidenceLimits();
        return static_cast<std::size_t>(
            std::count_if(limits.begin(), limits.end(), [](auto limit) { return limit > 1; }));
    };
    page.startDashboardRefresh();
    settle();
    EXPECT_EQ(eventLogReads(), 1u) << "the first refresh";
    const auto rows = DashboardPageLayout(page).tickerEvents();
    ASSERT_FALSE(rows.empty());

    for (int pass = 1; pass < DashboardPageModel::kEventLogEvery; ++pass) {
        tick();
        settle();
    }
    EXPECT_EQ(daemon.count("get_status"), static_cast<std::size_t>(DashboardPageModel::kEventLogEvery));
    EXPECT_EQ(eventLogReads(), 1u) << "not on the passes between";
    EXPECT_EQ(DashboardPageLayout(page).tickerEvents().size(), rows.size()) << "the rows last read stay";
    tick();
    settle();
    EXPECT_EQ(eventLogReads(), 2u) << "the fifth pass";

    page.refreshDashboard(DashboardPageModel::RefreshMode::reported);
    settle();
    EXPECT_EQ(eventLogReads(), 3u) << "the user's refresh";
    preferences.selectedLanguage.set("ko");
    settle();
    EXPECT_EQ(eventLogReads(), 4u) << "a new language words the rows again";
}

TEST_F(DashboardPageModelTest, FirstAppearanceRefreshesAtOnceThenEveryTwoSecondsSilently) {
    auto& page = makeModel();
    page.startDashboardRefresh();
    EXPECT_TRUE(page.isRefreshInFlight());
    EXPECT_EQ(collection.pendingCount(), 1u);
    settle();
    EXPECT_FALSE(page.isRefreshInFlight());
    EXPECT_EQ(page.state().daemonStatus, "connected");
    EXPECT_EQ(page.actionStatusText(), kCompletionEn);
    EXPECT_EQ(tokenName(page.state().actionColor), "green");
    EXPECT_EQ(page.state().lastUpdated, "07:13:20");  // the manual clock's start, 22:13:20 UTC, in UTC+9
    EXPECT_EQ(daemon.count("get_status"), 1u);

    tick();
    EXPECT_EQ(collection.pendingCount(), 1u);
    settle();
    EXPECT_EQ(daemon.count("get_status"), 2u);

    // The window hidden: the timer finds nothing to refresh.
    windowOnScreen = false;
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(collection.pendingCount(), 0u);
    windowOnScreen = true;
    tick();
    EXPECT_EQ(collection.pendingCount(), 1u);

    // Stopped: no more ticks.
    settle();
    page.stopDashboardRefresh();
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(collection.pendingCount(), 0u);
    EXPECT_FALSE(page.isRefreshLoopRunning());
}

// The event rows are worded when they are read: a language switch reads them again at once,
// also when it comes while a collection in the old language is under way.
TEST_F(DashboardPageModelTest, ALanguageSwitchRewordsTheEventRowsWithoutWaitingForTheTimer) {
    auto& page = makeModel();
    page.startDashboardRefresh();
    settle();
    const auto& state = page.state();
    ASSERT_FALSE(state.timeline.empty());
    EXPECT_EQ(state.timeline[0].title, "Charge limit engaged (target 80%)");

    preferences.selectedLanguage.set("ko");
    settle();
    EXPECT_EQ(state.timeline[0].title, "충전 제한 작동 (목표 80%)");

    tick();  // a collection in Korean is under way when the user switches back
    ASSERT_TRUE(page.isRefreshInFlight());
    preferences.selectedLanguage.set("en");
    settle();
    EXPECT_EQ(state.timeline[0].title, "Charge limit engaged (target 80%)");
}

TEST_F(DashboardPageModelTest, TheCompletionLineOnlyForReportedRefreshesInEitherLanguage) {
    auto& page = makeModel();
    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_EQ(page.state().actionStatus, "dashboard.status.draft");
    preferences.selectedLanguage.set("ko");
    page.refreshDashboard(Mode::reported);
    settle();
    EXPECT_EQ(page.actionStatusText(), kCompletionKo);
}

// The lines that no later readback rewrites still follow a change of language.
TEST_F(DashboardPageModelTest, TheCompletionAndResetLinesFollowALanguageChange) {
    auto& page = makeModel();
    page.refreshDashboard(Mode::reported);
    settle();
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(page.actionStatusText(), kCompletionKo);
    preferences.selectedLanguage.set("en");
    EXPECT_EQ(page.actionStatusText(), kCompletionEn);

    page.resetToVanilla();
    vanillaReset.answer(json{{"status", "ok"}});
    settle();
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(page.actionStatusText(), "quillmar-node가 팬, 충전, 잠자기를 macOS 기본값으로 되돌렸습니다.");
}

TEST_F(DashboardPageModelTest, AStalledDaemonHoldsOneRefreshAndDropsTheRest) {
    auto& page = makeModel();
    page.startDashboardRefresh();
    // The collection does not come back: ticks and presses meanwhile start nothing.
    for (int i = 0; i < 10; ++i) tick();
    page.refreshDashboard(Mode::silent);
    EXPECT_EQ(collection.pendingCount(), 1u);
    EXPECT_TRUE(page.isRefreshInFlight());
    EXPECT_EQ(page.state().daemonStatus, "checking");

    // A stop and a quick restart do not start a second collection beside it.
    page.stopDashboardRefresh();
    page.startDashboardRefresh();
    EXPECT_EQ(collection.pendingCount(), 1u);

    collection.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(page.isRefreshInFlight());
    EXPECT_EQ(daemon.count("get_status"), 1u);
    EXPECT_EQ(page.state().daemonStatus, "connected");
    tick();
    EXPECT_EQ(collection.pendingCount(), 1u);
}

TEST_F(DashboardPageModelTest, APressDuringATimerRefreshIsAnsweredByIt) {
    auto& page = makeModel();
    page.refreshDashboard(Mode::silent);
    page.refreshDashboard(Mode::reported);
    settle();
    EXPECT_EQ(daemon.count("get_status"), 1u);
    EXPECT_EQ(page.actionStatusText(), kCompletionEn);
}

TEST_F(DashboardPageModelTest, FailsThenRecovers) {
    auto& page = makeModel();
    page.startDashboardRefresh();
    settle();
    const auto historyAfterFirst = page.state().thermalSamples;

    daemon.failAll();
    tick();
    settle();
    const auto& state = page.state();
    EXPECT_EQ(state.daemonStatus, "disconnected");
    EXPECT_EQ(state.watchdogStatus, "unknown");
    EXPECT_EQ(state.actionStatus, kFailureEn);
    EXPECT_EQ(tokenName(state.actionColor), "red");
    ASSERT_EQ(state.timeline.size(), 1u);
    EXPECT_EQ(state.timeline[0].kind, "DAEMON");
    EXPECT_EQ(state.thermalSamples, historyAfterFirst);  // not extended while disconnected
    EXPECT_GT(state.chartNow, historyAfterFirst.back().at) << "but the chart moves on, leaving a gap";
    EXPECT_EQ(page.daemonPresentationText(), "Offline");
    EXPECT_EQ(tokenName(page.formats().daemonPresentationColor()), "red");
    // What the daemon reported before stays.
    EXPECT_EQ(state.hardwareMarketingName, "MacBook Pro · M2 Max");
    EXPECT_EQ(state.fanCount, 2);
    EXPECT_EQ(state.fan0RPM, 0);
    // ... but nothing the daemon said is presented as the present: not that Quillmar controls
    // the fans, not a speed, not a charge.
    EXPECT_TRUE(state.daemonFiguresStale);
    const std::string unknown = "Unknown while quillmar-node is not answering";
    EXPECT_EQ(page.summaries().fanModeSummary(), unknown);
    EXPECT_EQ(page.summaries().batteryModeSummary(), unknown);
    for (const auto& metric : page.summaries().batteryStatusMetrics()) EXPECT_EQ(metric.value, "-") << metric.label;
    EXPECT_EQ(page.summaries().fanStatusMetrics().at(2).value, "-");
    EXPECT_EQ(DashboardPageLayout(page).primaryCards()[1].primary, "-");
    const DashboardTopPanels panels(state, page.managerValues(), page.localizer());
    for (const auto& metric : panels.telemetryMetrics()) {
        if (!metric.wrapsModelName) {
            EXPECT_EQ(metric.value, "-") << metric.title;
        }
    }
    for (const auto& card : panels.pressureCards()) {
        EXPECT_EQ(card.gaugeValue, 0) << card.title;
        for (const auto& metric : card.left) EXPECT_EQ(metric.value, "-") << metric.title;
    }

    scriptHealthyDaemon(daemon);
    tick();
    settle();
    EXPECT_EQ(state.daemonStatus, "connected");
    EXPECT_FALSE(state.daemonFiguresStale);
    EXPECT_EQ(page.summaries().fanStatusMetrics().at(2).value, "1200-2400");
    EXPECT_EQ(state.timeline[0].title, "Charge limit engaged (target 80%)");
    EXPECT_EQ(state.thermalSamples.size(), historyAfterFirst.size() + 1);
    // The failure line goes with the failure, though the refresh was the timer's.
    EXPECT_EQ(page.actionStatusText(), kCompletionEn);
    EXPECT_EQ(tokenName(state.actionColor), "green");
    // The system profiler ran once, for the first readback.
    EXPECT_EQ(runner.count(), 1u);
}

// The daemon stored the limit but the SMC refused the write: its reply says "error" and still
// carries the whole state. The battery card must not say the limit is applied.
TEST_F(DashboardPageModelTest, AChargeLimitTheMacRefusedNeverLooksApplied) {
    json refused{{"status", "error"},
                 {"schema_version", 1},
                 {"message", "SMC write failed for CHTE"},
                 {"battery_percent", 62},
                 {"battery_present", true},
                 {"target_charge_limit", 80},
                 {"charge_limit_enabled", true},
                 {"charge_protector_enabled", false},
                 {"last_charge_apply", {{"status", "error"}, {"summary", "SMC write failed for CHTE"}}}};
    daemon.reply("get_power_policy_state", refused);
    // The daemon's log: the limit decision, which the Mac refused, and the limiter's own entry.
    const auto decision = [](const std::string& result, const json& snapshot) {
        return json{{"policy_id", "battery.standard_limit"},     {"action", "enable_limit"},
                    {"trigger", "standard_limit_enabled"},       {"result_state", result},
                    {"summary", "충전 제한 정책을 적용합니다."}, {"payload", json{{"input_snapshot", snapshot}}.dump()},
                    {"created_at", "2026-03-01 08:00:05"}};
    };
    json limiter{{"policy_id", "battery.cli_maintain"},
                 {"action", "battery_cli_maintain"},
                 {"trigger", "battery_cli"},
                 {"result_state", "partial"},
                 {"payload", json{{"input_snapshot", {{"limit", 80}, {"current_level", 62}}}}.dump()},
                 {"created_at", "2026-03-01 08:00:04"}};
    daemon.reply("get_evidence_events", json{{"status", "ok"},
                                             {"events",
                                              {decision("failed", {{"battery_percent", 62},
                                                                   {"target_limit", 80},
                                                                   {"apply_result", "failed"},
                                                                   {"apply_reason", "hardware_refused"}}),
                                               limiter}}});
    auto& page = makeModel();
    page.startDashboardRefresh();
    settle();
    const auto& state = page.state();
    EXPECT_EQ(state.batteryPercent, 62) << "the refused reply's readings are read, not dropped";
    auto rows = DashboardPageLayout(page).tickerEvents();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.title, "Charge limit not applied (target 80%): the Mac did not take it");
        EXPECT_EQ(tokenName(row.color), "orange");
    }
    // The battery state every page reads holds the verdict.
    EXPECT_EQ(batteryCare.chargeVerdict.value(),
              (controlcore::SettingVerdict{controlcore::SettingVerdict::State::refused, "SMC write failed for CHTE"}));
    auto card = DashboardPageLayout(page).primaryCards()[1];
    EXPECT_EQ(card.subtitle, "Charge setting not applied: the Mac did not take it");
    EXPECT_EQ(tokenName(card.color), "orange");

    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(DashboardPageLayout(page).primaryCards()[1].subtitle,
              "충전 설정 적용 안 됨: Mac이 받아들이지 않았습니다");
    settle();  // the rows are reworded by a read in the new language
    EXPECT_EQ(DashboardPageLayout(page).tickerEvents()[0].title,
              "충전 제한 적용 안 됨 (목표 80%): Mac이 받아들이지 않았습니다");
    preferences.selectedLanguage.set("en");
    settle();

    // A reply that says the write went through clears it on the next refresh.
    refused["status"] = "ok";
    refused["last_charge_apply"] = {{"status", "success"}};
    daemon.reply("get_power_policy_state", refused);
    limiter["result_state"] = "success";
    daemon.reply("get_evidence_events",
                 json{{"status", "ok"},
                      {"events", {decision("applied", {{"target_limit", 80}, {"apply_result", "applied"}}), limiter}}});
    tick();
    settle();
    EXPECT_TRUE(batteryCare.chargeVerdict.value().inForce());
    rows = DashboardPageLayout(page).tickerEvents();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "Charge limit engaged (target 80%)");
    EXPECT_EQ(tokenName(rows[0].color), "green");
    card = DashboardPageLayout(page).primaryCards()[1];
    EXPECT_EQ(card.subtitle, "80% Charge limit applied");
    EXPECT_EQ(tokenName(card.color), "green");
}

// The daemon holds the curve and answered "ok", but the fans' mode keys refuse the write: the
// fan card says so as soon as the daemon's newest decision does, never "Quillmar control", and
// the fan state the fan page reads holds the same verdict.
TEST_F(DashboardPageModelTest, AFanCurveTheFansRefusedNeverLooksInControl) {
    const auto decision = [](const std::string& result) { return fanDecisionReply(result, "2026-03-01T08:15:00Z"); };
    daemon.reply("get_evidence_events:fan.", decision("partial"));
    auto& page = makeModel();
    page.startDashboardRefresh();
    settle();
    auto card = DashboardPageLayout(page).primaryCards()[0];
    EXPECT_EQ(card.subtitle, "Fan curve not applied: the fans did not take it");
    EXPECT_EQ(tokenName(card.color), "orange");
    EXPECT_TRUE(fan.curveVerdict.value().refused());
    preferences.selectedLanguage.set("ko");
    EXPECT_EQ(DashboardPageLayout(page).primaryCards()[0].subtitle, "팬 커브 적용 안 됨: 팬이 받아들이지 않았습니다");
    preferences.selectedLanguage.set("en");
    settle();

    // The fans follow again: the next refresh says so.
    daemon.reply("get_evidence_events:fan.", decision("success"));
    tick();
    settle();
    card = DashboardPageLayout(page).primaryCards()[0];
    EXPECT_EQ(card.subtitle, "Balance Mode · Quillmar control active");
    EXPECT_EQ(tokenName(card.color), "green");

    // Another page hears first that the fans refused a new curve: the card redraws at once.
    std::uint64_t announced = 0;
    auto subscription = page.changes().subscribe([&](const auto&) { ++announced; });
    shared::EvidenceEvent refused;
    refused.policyID = "fan.curve";
    refused.action = "apply_fan_targets";
    refused.resultState = "partial";
    fan.noteFanDecision(refused);
    EXPECT_EQ(announced, 1u);
    EXPECT_EQ(DashboardPageLayout(page).primaryCards()[0].subtitle, "Fan curve not applied: the fans did not take it");
}

TEST_F(DashboardPageModelTest, AUserMessageIsLeftAloneBySilentRefreshes) {
    auto& page = makeModel();
    page.refreshDashboard(Mode::reported);
    settle();
    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_EQ(page.actionStatusText(), kCompletionEn);
    EXPECT_EQ(tokenName(page.state().actionColor), "green");
}

TEST_F(DashboardPageModelTest, AnOlderSnapshotNeverReplacesANewerOne) {
    auto& page = makeModel();
    const auto olderSeed = page.makeDashboardRefreshSeed();
    const auto newerSeed = page.makeDashboardRefreshSeed();
    daemon.reply("get_status", json{{"status", "ok"}, {"fan0", 1111}});
    const auto older = collect(olderSeed);
    daemon.reply("get_status", json{{"status", "ok"}, {"fan0", 2222}});
    const auto newer = collect(newerSeed);

    page.applyDashboardReadback(newer, Mode::silent);
    page.applyDashboardReadback(older, Mode::silent);
    EXPECT_EQ(page.state().fan0RPM, 2222);
    page.applyDashboardReadback(newer, Mode::silent);  // the same snapshot twice extends nothing twice
    EXPECT_TRUE(page.state().thermalSamples.empty()) << "a status without a temperature is no sample";
}

// The history keeps what the chart spans, each sample with the time it was taken.
TEST_F(DashboardPageModelTest, TheHistoryKeepsTheSpanWithTheTimeOfEachSample) {
    auto& page = makeModel();
    page.startDashboardRefresh();
    for (int i = 0; i < 30; ++i) {
        daemon.reply("get_status",
                     json{{"status", "ok"}, {"cpu_temp", 40.0 + i}, {"fan0", 1000 + i}, {"fan1", 2000 + i}});
        if (i > 0) tick();
        settle();
    }
    const auto& samples = page.state().thermalSamples;
    ASSERT_EQ(samples.size(), 25u) << "48 s at one sample every 2 s, both ends";
    EXPECT_EQ(samples.back().cpuCelsius, 69.0);
    EXPECT_EQ(samples.front().cpuCelsius, 45.0);
    EXPECT_EQ(samples.back().fanRpm, 2029.0);  // the faster fan
    EXPECT_EQ(samples.back().at - samples.front().at, dashboard::DashboardThermalHistory::kSpan);
    EXPECT_EQ(page.state().chartNow, samples.back().at);
}

// The chart's history lives as long as the module that owns it, not as long as the page: a
// page built again goes on from where the last one stopped, with the time it was away left
// without line.
TEST_F(DashboardPageModelTest, ThePageShownAgainContinuesTheHistory) {
    {
        auto& first = makeModel();
        first.startDashboardRefresh();
        settle();
        tick();
        settle();
        ASSERT_EQ(first.state().thermalSamples.size(), 2u);
        first.stopDashboardRefresh();
    }
    model.reset();
    mainQueue.advance(std::chrono::seconds(10));
    auto& again = makeModel();
    EXPECT_EQ(again.state().thermalSamples.size(), 2u) << "the chart does not start over";
    again.startDashboardRefresh();
    settle();
    const auto& samples = again.state().thermalSamples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_GT(samples[2].at - samples[1].at, dashboard::DashboardThermalHistory::kGap) << "the time away is a gap";
}

TEST_F(DashboardPageModelTest, TheTimelineIsReplacedAndCutToEight) {
    json events = json::array();
    for (int i = 0; i < 20; ++i)
        events.push_back({{"policy_id", "fan.curve"}, {"action", "apply"}, {"created_at", "2026-03-01 08:00:00"}});
    daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});
    auto& page = makeModel();
    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_EQ(page.state().timeline.size(), 8u);
    EXPECT_EQ(page.state().timeline[0].detail, "17:00:00");
}

TEST_F(DashboardPageModelTest, AHeatAlertOncePerHeatCycle) {
    daemon.reply("get_power_policy_state", heatActive(true));
    auto& page = makeModel();
    page.refreshDashboard(Mode::reported);
    settle();
    const auto& state = page.state();
    ASSERT_TRUE(state.heatProtectionAlert);
    EXPECT_EQ(state.heatProtectionAlert->title, "Heat Protection active");
    EXPECT_EQ(state.actionStatus, state.heatProtectionAlert->message);
    EXPECT_EQ(tokenName(state.actionColor), "red");
    ASSERT_EQ(state.timeline.size(), 2u);
    EXPECT_EQ(state.timeline[0].kind, "HEAT");
    EXPECT_EQ(state.timeline[0].title, "Heat Protection active");
    EXPECT_EQ(state.timeline[0].detail, state.heatProtectionAlert->message);
    EXPECT_EQ(tokenName(state.timeline[0].color), "red");

    // The heat goes and comes back: a new cycle.
    const auto coolThenHeatAgain = [&] {
        for (const bool active : {false, true}) {
            daemon.reply("get_power_policy_state", heatActive(active));
            page.refreshDashboard(Mode::silent);
            settle();
        }
    };
    page.dismissHeatProtectionAlert();
    EXPECT_FALSE(state.heatProtectionAlert);
    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_FALSE(state.heatProtectionAlert);  // the same cycle

    coolThenHeatAgain();
    EXPECT_TRUE(state.heatProtectionAlert);  // a new cycle

    // With a full ticker the alert row still leaves eight.
    json events = json::array();
    for (int i = 0; i < 12; ++i) events.push_back({{"policy_id", "fan.curve"}, {"action", "apply"}});
    daemon.reply("get_evidence_events", json{{"status", "ok"}, {"events", events}});
    coolThenHeatAgain();
    EXPECT_EQ(state.timeline.size(), 8u);
    EXPECT_EQ(state.timeline[0].kind, "HEAT");
}

TEST_F(DashboardPageModelTest, CardsOpenOnlyThePagesTheHardwareAllows) {
    auto& page = makeModel();
    for (const char* page_ : {"dashboard", "convenience", "settings", "sleep"}) EXPECT_TRUE(page.canNavigate(page_));
    EXPECT_FALSE(page.canNavigate("fancurve"));
    EXPECT_FALSE(page.canNavigate("power"));
    EXPECT_FALSE(page.canNavigate("Sleep"));
    page.navigate("fancurve");
    page.navigate("sleep");
    EXPECT_EQ(navigations, std::vector<std::string>{"sleep"});

    auto profile = capabilities.profile.value();
    profile.supportsSafeFanControl = true;
    profile.supportsBatterySMCControl = true;
    capabilities.profile.set(profile);
    page.navigate("fancurve");
    page.navigate("power");
    EXPECT_EQ(navigations, (std::vector<std::string>{"sleep", "fancurve", "power"}));
}

TEST_F(DashboardPageModelTest, EveryChangeThePageDrawsIsAnnounced) {
    auto& page = makeModel();
    std::uint64_t announced = 0;
    auto subscription = page.changes().subscribe([&](const auto&) { ++announced; });
    preferences.selectedLanguage.set("ko");
    fan.smartAppPresetEnabled.set(true);
    sleep.displayKeepAliveEnabled.set(true);
    EXPECT_EQ(announced, 3u);
    page.setPressureDetail(dashboard::PressureDetail::memory);
    page.setShowSensorTemperatureSheet(true);
    EXPECT_EQ(page.state().pressureDetail, dashboard::PressureDetail::memory);
    EXPECT_TRUE(page.state().showSensorTemperatureSheet);
    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_EQ(announced, 6u);  // one per applied readback
    page.openActivityMonitor();
    EXPECT_EQ(activityMonitor.opened, 0) << "started off the main queue";
    settle();
    EXPECT_EQ(activityMonitor.opened, 1);
    EXPECT_FALSE(page.state().activityMonitorMissing);
}

// Where the desktop has no process monitor, the page says so rather than doing nothing.
TEST_F(DashboardPageModelTest, AMissingProcessMonitorIsSaidOnThePage) {
    auto& page = makeModel();
    activityMonitor.installed = false;
    std::uint64_t announced = 0;
    auto subscription = page.changes().subscribe([&](const auto&) { ++announced; });
    page.openActivityMonitor();
    settle();
    EXPECT_TRUE(page.state().activityMonitorMissing);
    EXPECT_EQ(announced, 1u);
    activityMonitor.installed = true;
    page.openActivityMonitor();
    settle();
    EXPECT_FALSE(page.state().activityMonitorMissing);
}

// A readback that finds everything as shown is not drawn again; one that only moved the time
// and the chart redraws those; a changed figure still reaches the page.
TEST_F(DashboardPageModelTest, OnlyWhatAReadbackChangedIsAnnounced) {
    auto& page = makeModel();
    page.refreshDashboard(Mode::reported);
    settle();
    std::vector<unsigned> announced;
    auto subscription =
        page.changes().subscribe([&](const DashboardPageModel::Change& change) { announced.push_back(change.parts); });

    page.refreshDashboard(Mode::silent);
    settle();
    EXPECT_TRUE(announced.empty()) << "the same readback at the same moment";

    mainQueue.advance(DashboardPageModel::kRefreshInterval);
    page.refreshDashboard(Mode::silent);
    settle();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], DashboardPageModel::clock | DashboardPageModel::chart) << "two seconds later";

    daemon.reply("get_status",
                 json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1300}, {"fan1", 2400}, {"battery_percent", 76}});
    page.refreshDashboard(Mode::silent);
    settle();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1], DashboardPageModel::rest) << "a fan sped up, nothing else moved";
    EXPECT_EQ(page.state().fan0RPM, 1300);

    // The event log read again with the same entries: the rows shown stay, with their identity.
    const auto shownRow = page.state().timeline.at(0).id;
    page.refreshDashboard(Mode::reported);
    settle();
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_EQ(page.state().timeline.at(0).id, shownRow);
    daemon.reply("get_evidence_events", chargeLimitLogReply("2026-03-01T08:16:00Z"));
    page.refreshDashboard(Mode::reported);
    settle();
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2], DashboardPageModel::ticker) << "a new entry in the log";
    EXPECT_NE(page.state().timeline.at(0).id, shownRow);
}

TEST_F(DashboardPageModelTest, AFailedCollectionDoesNotLeaveARefreshInFlight) {
    daemon.throwOn("get_status");
    auto& page = makeModel();
    page.refreshDashboard(Mode::reported);
    settle();
    EXPECT_FALSE(page.isRefreshInFlight());
    EXPECT_EQ(page.state().daemonStatus, "checking");
    page.refreshDashboard(Mode::silent);
    EXPECT_EQ(collection.pendingCount(), 1u);
}

TEST_F(DashboardPageModelTest, AClosedPageIgnoresALateResult) {
    makeModel().startDashboardRefresh();
    model.reset();
    settle();  // the collection runs; its result finds no page
    EXPECT_EQ(daemon.count("get_status"), 1u);
}

TEST_F(DashboardPageModelTest, TheResetToDefaultsShowsTheDaemonsAnswer) {
    auto& page = makeModel();
    struct Case {
        std::optional<json> answer;
        const char* status;
        const char* colour;
    };
    const Case cases[] = {
        {json{{"status", "ok"}}, "quillmar-node returned fans, charging and sleep to macOS defaults.", "green"},
        {json{{"status", "error"},
              {"code", "ERR_VANILLA_RESET_FAILED"},
              {"message", "fan, battery, or sleep control did not verify macOS defaults"}},
         "quillmar-node did not confirm the reset: fan, battery, or sleep control did not verify macOS defaults "
         "(ERR_VANILLA_RESET_FAILED)",
         "red"},
        {json{{"status", "error"}, {"code", "ERR_RESET_RATE_LIMITED"}},
         "quillmar-node did not confirm the reset: ERR_RESET_RATE_LIMITED", "red"},
        {json{{"status", "partial"}}, "quillmar-node did not confirm the reset: no reason given", "red"},
        {json::array(), "No answer from quillmar-node; the reset is not confirmed.", "red"},
        {std::nullopt, "No answer from quillmar-node; the reset is not confirmed.", "red"},
    };
    for (const auto& c : cases) {
        const auto requests = vanillaReset.requests;
        page.resetToVanilla();
        page.resetToVanilla();  // pressed again while on its way: dropped
        EXPECT_EQ(vanillaReset.requests, requests + 1);
        EXPECT_TRUE(page.isVanillaResetInFlight());
        vanillaReset.answer(c.answer);
        EXPECT_FALSE(page.isVanillaResetInFlight());
        EXPECT_EQ(page.actionStatusText(), c.status);
        EXPECT_EQ(tokenName(page.state().actionColor), c.colour);
        // The state is read back at once, and that readback leaves the answer on the line.
        EXPECT_TRUE(page.isRefreshInFlight());
        settle();
        EXPECT_EQ(page.actionStatusText(), c.status);
    }
}

TEST_F(DashboardPageModelTest, TheResetAnswerInKorean) {
    auto& page = makeModel();
    preferences.selectedLanguage.set("ko");
    page.resetToVanilla();
    vanillaReset.answer(json{{"status", "ok"}});
    EXPECT_EQ(page.actionStatusText(), "quillmar-node가 팬, 충전, 잠자기를 macOS 기본값으로 되돌렸습니다.");
}

TEST_F(DashboardPageModelTest, AClosedPageIgnoresALateResetAnswer) {
    makeModel().resetToVanilla();
    model.reset();
    vanillaReset.answer(json{{"status", "ok"}});  // finds no page
    EXPECT_EQ(collection.pendingCount(), 0u);
}

// The collection on a real thread while the daemon does not answer: the main queue goes on
// running ticks the whole time, and the result arrives once the daemon answers.
TEST_F(DashboardPageModelTest, AStalledDaemonNeverHoldsTheMainQueue) {
    daemon.stall("get_status");
    platform::SerialQueue serial("com.quillmar.test.dashboard-collection");
    DashboardPageModel page(environmentWith(serial), {});
    page.startDashboardRefresh();
    ASSERT_TRUE(daemon.waitUntilStalled());
    for (int i = 0; i < 10; ++i) tick();  // returns: nothing here waits for the daemon
    EXPECT_TRUE(page.isRefreshInFlight());
    EXPECT_EQ(daemon.count("get_status"), 1u);

    daemon.release();
    EXPECT_TRUE(eventually([&] {
        mainQueue.runUntilIdle();
        return !page.isRefreshInFlight();
    }));
    EXPECT_EQ(page.state().daemonStatus, "connected");
    page.stopDashboardRefresh();
}

}  // namespace
}  // namespace quillmar::testing
