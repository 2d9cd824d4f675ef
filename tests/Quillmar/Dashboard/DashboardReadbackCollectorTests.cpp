#include <gtest/gtest.h>

#include "Quillmar/ControlCore/SettingVerdict.h"
#include "Quillmar/Dashboard/DashboardReadbackCollector.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using dashboard::DashboardRefreshResult;
using dashboard::DashboardRefreshSeed;

class DashboardReadbackCollectorTest : public DashboardFixture {
protected:
    void SetUp() override {
        DashboardFixture::SetUp();
        profilerNamesAMacBookProWith("M2 Max");
        clock.setNow(platform::Clock::WallTime(std::chrono::seconds(1'772'352'900)));  // 2026-03-01 08:15:00 UTC
    }

    // The next seed as a dashboard that has shown `previous` would take it.
    static DashboardRefreshSeed seedAfter(const DashboardRefreshResult& previous) {
        DashboardRefreshSeed seed;
        seed.sequence = previous.sequence + 1;
        seed.previousCPULoad = previous.previousCPULoad;
        seed.hardwareMarketingName = previous.hardwareMarketingName;
        seed.hardwareMarketingNameIdentifier = previous.hardwareMarketingNameIdentifier;
        seed.hardwareMarketingNameFromSystemProfiler = previous.hardwareMarketingNameFromSystemProfiler;
        seed.hardwareModel = previous.hardwareModel;
        seed.cpuSystemPercent = previous.cpuSystemPercent;
        seed.cpuUserPercent = previous.cpuUserPercent;
        seed.cpuIdlePercent = previous.cpuIdlePercent;
        seed.processCount = previous.processCount;
        seed.threadCount = previous.threadCount;
        return seed;
    }

    DashboardRefreshSeed seed;
};

TEST_F(DashboardReadbackCollectorTest, AHealthyDaemonFillsEveryField) {
    seed.sequence = 7;
    const auto result = collect(seed);
    EXPECT_EQ(daemon.calls(),
              (std::vector<std::string>{"get_status", "get_hardware_profile", "get_system_snapshot",
                                        "get_power_policy_state", "get_evidence_events", "get_evidence_events"}));
    // The ticker's rows, then the newest fan decision, which those rows did not hold.
    EXPECT_EQ(daemon.evidenceLimits(), (std::vector<std::int64_t>{24, 1}));
    EXPECT_EQ(daemon.evidencePrefixes(), std::vector<std::string>{"fan."});
    EXPECT_EQ(result.sequence, 7u);
    EXPECT_EQ(result.daemonStatus, "connected");
    EXPECT_EQ(result.watchdogStatus, "armed");
    EXPECT_EQ(result.cpuText, "47°C");
    EXPECT_DOUBLE_EQ(result.cpuValue, 47.9);
    EXPECT_EQ(result.fan0RPM, 1200);
    EXPECT_EQ(result.fan1RPM, 2400);
    EXPECT_EQ(result.hardwareModel, "Mac14,6");
    EXPECT_EQ(result.hardwareMarketingName, "MacBook Pro · M2 Max");
    EXPECT_TRUE(result.hardwareMarketingNameFromSystemProfiler);
    EXPECT_EQ(result.fanCount, 2);
    EXPECT_TRUE(result.hasBattery);
    EXPECT_TRUE(result.supportsFan);
    EXPECT_EQ(result.cpuSystemPercent, 12.5);
    EXPECT_EQ(result.cpuUserPercent, 20.0);
    EXPECT_EQ(result.cpuIdlePercent, 67.5);
    EXPECT_EQ(result.processCount, 512);
    EXPECT_EQ(result.threadCount, 2048);
    EXPECT_EQ(result.memoryLevel, "low");
    EXPECT_EQ(result.memoryUsedGB, "12 / 16 GB");
    EXPECT_EQ(result.appMemoryText, "6.5GB");
    EXPECT_EQ(result.wiredMemoryText, "2.0GB");
    EXPECT_EQ(result.compressedMemoryText, "512MB");
    EXPECT_EQ(result.cachedFilesText, "3.2GB");
    EXPECT_EQ(result.swapUsedText, "0MB");
    EXPECT_EQ(result.batteryActivityState, "charging");
    EXPECT_EQ(result.batteryPowerSource, "AC Power");
    EXPECT_EQ(result.ssdTempText, "38°C");
    EXPECT_EQ(result.batteryPercent, 77);  // the policy's reading comes last
    EXPECT_EQ(result.batteryTarget, 80);
    EXPECT_EQ(result.batteryDrop, 5);
    EXPECT_EQ(result.powerState, "charging_to_target");
    EXPECT_TRUE(result.chargeLimitEnabled);
    EXPECT_TRUE(result.heatProtectionEnabled);
    EXPECT_TRUE(result.fanPolicyEnabled);
    EXPECT_EQ(result.fanPresetName, "curve_balance");
    EXPECT_EQ(result.currentDriver, "Fan Policy");
    ASSERT_TRUE(result.powerReadback);
    ASSERT_TRUE(result.fanDecision);
    EXPECT_EQ(result.fanDecision->policyID, "fan.curve");
    EXPECT_TRUE(result.fanSpeedsKnown);
    EXPECT_TRUE(result.hardwareAnswering);
    EXPECT_EQ(result.lastUpdated, "17:15:00");
    EXPECT_EQ(result.hardwareAnsweredAt, "17:15:00");
    EXPECT_FALSE(result.actionStatus);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].title, "Charge limit engaged (target 80%)");
    // Nothing was missing, so nothing was read locally.
    EXPECT_FALSE(result.previousCPULoad);
}

// The daemon answers but the Mac's hardware does not (its SMC hangs): the machine keeps the
// model, fans and battery it was last read with, but none of the hardware's readings stands
// as a reading, none is replaced by a guess, and the status line says since when it is silent.
TEST_F(DashboardReadbackCollectorTest, HardwareThatDoesNotAnswerShowsItsReadingsAsUnknownAndSaysSinceWhen) {
    const auto healthy = collect(seed);
    ASSERT_EQ(healthy.hardwareMarketingName, "MacBook Pro · M2 Max");
    ASSERT_EQ(runner.count(), 1u);

    auto profile = json{{"status", "ok"},
                        {"schema_version", "quillmar_hardware_profile.v2"},
                        {"fan_count", 2},
                        {"has_battery", true},
                        {"supports_smc_fan_control", true},
                        {"hardware_reachable", false}};
    daemon.reply("get_hardware_profile", profile);
    // What the daemon still says: no charge, and the fans' and processor's last figures.
    daemon.reply(
        "get_status",
        json{{"status", "ok"}, {"cpu_temp", 47.9}, {"fan0", 1200}, {"fan1", 2400}, {"battery_percent", nullptr}});
    // The profiler reads the same hardware: asked now, it would hang.
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::timedOut(); });
    for (const auto& [lang, status] :
         {std::pair{"en",
                    "The Mac's hardware is not answering quillmar-node: temperatures, fan speeds and charge are "
                    "unknown. The last readings date from 17:15:00."},
          std::pair{"ko",
                    "Mac의 하드웨어가 quillmar-node에 응답하지 않아 온도, 팬 속도, 충전량을 알 수 없습니다. "
                    "마지막 측정값은 17:15:00 기준입니다."}}) {
        auto next = seedAfter(healthy);
        next.hardwareAnsweredAt = healthy.hardwareAnsweredAt;
        next.fanCount = healthy.fanCount;
        next.hasBattery = healthy.hasBattery;
        next.batteryPercent = 89;
        next.selectedLanguage = lang;
        clock.advance(std::chrono::seconds(45));
        const auto result = collect(next);
        EXPECT_EQ(result.daemonStatus, "connected");
        EXPECT_FALSE(result.hardwareAnswering);
        // The machine as it was.
        EXPECT_EQ(result.hardwareModel, "Mac14,6");
        EXPECT_EQ(result.hardwareMarketingName, "MacBook Pro · M2 Max");
        EXPECT_EQ(result.fanCount, 2);
        EXPECT_TRUE(result.hasBattery);
        // Its readings unknown: not the charge shown before, not the policy's last one, not the
        // fans' last speeds.
        EXPECT_FALSE(result.batteryPercent);
        EXPECT_FALSE(result.fanSpeedsKnown);
        EXPECT_EQ(result.cpuText, "-");
        EXPECT_EQ(result.hardwareAnsweredAt, "17:15:00");
        EXPECT_EQ(result.actionStatus, status);
        ASSERT_TRUE(result.actionColor);
        EXPECT_EQ(tokenName(*result.actionColor), "orange");
    }
    EXPECT_EQ(runner.count(), 1u) << "the profiler is not asked while the hardware is silent";

    // Silent since before the first refresh: no time to give.
    auto fresh = seed;
    fresh.selectedLanguage = "en";
    EXPECT_EQ(collect(fresh).actionStatus,
              "The Mac's hardware is not answering quillmar-node: temperatures, fan speeds and charge are unknown.");

    // A page opened again meanwhile starts with no name: it gets the one the profiler gave, not
    // a guess from the identifier, and the profiler is still not asked.
    profile["model_identifier"] = "Mac14,6";
    daemon.reply("get_hardware_profile", profile);
    const auto reopened = collect(fresh);
    EXPECT_EQ(reopened.hardwareMarketingName, "MacBook Pro · M2 Max");
    EXPECT_TRUE(reopened.hardwareMarketingNameFromSystemProfiler);
    EXPECT_EQ(runner.count(), 1u);

    profile["hardware_reachable"] = true;
    profile["model_identifier"] = "Mac14,6";
    daemon.reply("get_hardware_profile", profile);
    scriptHealthyDaemon(daemon);
    EXPECT_FALSE(collect(seed).actionStatus) << "a reachable machine has nothing to report";
}

// A pass that hangs on the hardware keeps the daemon saying "reachable" for seconds, with the
// readings from before: the daemon's time of the last answer tells them apart at once, and the
// status line dates them by it, with their age.
TEST_F(DashboardReadbackCollectorTest, ReadingsOlderThanAFewPassesAreStaleWhateverTheDaemonStillSays) {
    const double now = 1'772'352'900;  // 08:15:00 UTC, the fixture's clock
    auto profile = json{{"status", "ok"},
                        {"schema_version", "quillmar_hardware_profile.v2"},
                        {"model_identifier", "Mac14,6"},
                        {"fan_count", 2},
                        {"has_battery", true},
                        {"hardware_reachable", true},
                        {"hardware_answered_at", now - 1}};
    daemon.reply("get_hardware_profile", profile);
    auto result = collect(seed);
    EXPECT_TRUE(result.hardwareAnswering);
    EXPECT_TRUE(result.batteryPercent.has_value());

    profile["hardware_answered_at"] = now - 8;
    daemon.reply("get_hardware_profile", profile);
    for (const auto& [lang, status] :
         {std::pair{"en",
                    "The Mac's hardware is not answering quillmar-node: temperatures, fan speeds and charge are "
                    "unknown. The last readings date from 17:14:52 (8 s ago)."},
          std::pair{"ko",
                    "Mac의 하드웨어가 quillmar-node에 응답하지 않아 온도, 팬 속도, 충전량을 알 수 없습니다. "
                    "마지막 측정값은 17:14:52(8초 전) 기준입니다."}}) {
        auto next = seedAfter(result);
        next.selectedLanguage = lang;
        const auto stale = collect(next);
        EXPECT_FALSE(stale.hardwareAnswering);
        EXPECT_FALSE(stale.batteryPercent) << "the charge from before is not the charge now";
        EXPECT_EQ(stale.cpuText, "-");
        EXPECT_EQ(stale.hardwareAnsweredAt, "17:14:52") << "the daemon's time, not the app's last read";
        EXPECT_EQ(stale.actionStatus, status);
    }
}

TEST_F(DashboardReadbackCollectorTest, AnUnreachableDaemonIsReportedInBothLanguages) {
    daemon.failAll();
    for (const auto& [lang, status, title] :
         {std::tuple{"en", "Daemon connection failed. Check the installed LaunchDaemon and socket.",
                     "Could not reach quillmar-node"},
          std::tuple{"ko", "daemon 연결 실패. 설치된 LaunchDaemon과 socket 상태를 확인해야 합니다.",
                     "quillmar-node에 연결할 수 없습니다"}}) {
        daemon.forgetCalls();
        seed.selectedLanguage = lang;
        seed.batteryPercent = 64;
        const auto result = collect(seed);
        EXPECT_EQ(daemon.calls(), std::vector<std::string>{"get_status"});
        EXPECT_EQ(result.daemonStatus, "disconnected");
        EXPECT_EQ(result.watchdogStatus, "unknown");
        EXPECT_EQ(result.cpuText, "-");
        EXPECT_EQ(result.batteryPercent, 64);
        EXPECT_EQ(result.actionStatus, status);
        ASSERT_TRUE(result.actionColor);
        EXPECT_EQ(tokenName(*result.actionColor), "red");
        ASSERT_EQ(result.events.size(), 1u);
        EXPECT_EQ(result.events[0].kind, "DAEMON");
        EXPECT_EQ(result.events[0].title, title);
        // The row's time column holds the time of the failed readback, not the socket's path.
        EXPECT_EQ(result.events[0].detail, result.lastUpdated);
        EXPECT_EQ(result.events[0].detail.size(), 8u);
        EXPECT_EQ(tokenName(result.events[0].color), "red");
    }
    // No local reading either.
    EXPECT_EQ(runner.count(), 0u);
}

// Before any hardware profile the number of fans is unknown, and stays so until a profile that
// names it: a daemon that does not answer makes no Mac fanless.
TEST_F(DashboardReadbackCollectorTest, TheFansStayUnknownUntilAProfileNamesThem) {
    seed.fanCountUnknown = true;
    daemon.fail("get_hardware_profile");
    EXPECT_TRUE(collect(seed).fanCountUnknown);
    daemon.reply("get_hardware_profile", json{{"status", "ok"},
                                              {"schema_version", "quillmar_hardware_profile.v2"},
                                              {"fan_count", 0},
                                              {"has_battery", true}});
    const auto named = collect(seed);
    EXPECT_FALSE(named.fanCountUnknown);
    EXPECT_EQ(named.fanCount, 0);
    daemon.failAll();
    EXPECT_TRUE(collect(seed).fanCountUnknown);
}

// A refresh that reads the event log finds the newest fan decision there whenever the log holds
// one: the daemon is asked for it on its own only when the log's newest entries hold none, and
// on the refreshes that do not read the log.
TEST_F(DashboardReadbackCollectorTest, TheFanDecisionComesFromTheLogReadWhenItHoldsOne) {
    const auto entry = [](const char* policy, const char* result, const char* at) {
        return json{{"policy_id", policy}, {"action", "apply"}, {"result_state", result}, {"created_at", at}};
    };
    daemon.reply("get_evidence_events", json{{"status", "ok"},
                                             {"events",
                                              {entry("battery.charge_limit", "success", "2026-03-01T08:15:09Z"),
                                               entry("fan.curve", "partial", "2026-03-01T08:15:05Z"),
                                               entry("fan.curve", "success", "2026-03-01T08:14:00Z")}}});
    seed.readEventLog = true;
    auto result = collect(seed);
    EXPECT_EQ(daemon.evidenceLimits(), std::vector<std::int64_t>{24}) << "one question for both";
    ASSERT_TRUE(result.fanDecision.has_value());
    EXPECT_EQ(result.fanDecision->resultState, "partial") << "the newest of the fan's entries";
    EXPECT_EQ(result.events.size(), 3u);

    daemon.forgetCalls();
    seed.readEventLog = false;
    result = collect(seed);
    EXPECT_EQ(daemon.evidencePrefixes(), std::vector<std::string>{"fan."});
    ASSERT_TRUE(result.fanDecision.has_value());
    EXPECT_EQ(result.fanDecision->resultState, "success") << "the daemon's own answer, scripted for the prefix";
    EXPECT_TRUE(result.events.empty());

    // The log could not be read: the decision is still asked for.
    daemon.fail("get_evidence_events");
    seed.readEventLog = true;
    result = collect(seed);
    EXPECT_EQ(daemon.evidencePrefixes(), (std::vector<std::string>{"fan.", "fan."}));
    EXPECT_TRUE(result.fanDecision.has_value());
}

// The daemon restarted at 08:14:30 and handed the fans back before it took them again; the curve
// it runs since leaves no new row while its row from 08:12 is that recent. With the fan policy
// on and the app's lease held, the curve's row is the decision that stands: in force, not "not
// confirmed" for minutes.
TEST_F(DashboardReadbackCollectorTest, AfterAHandBackTheCurveRunAgainIsInForce) {
    const auto entry = [](const char* policy, const char* trigger, const char* at) {
        return json{{"policy_id", policy},
                    {"action", "apply_fan_targets"},
                    {"result_state", "success"},
                    {"trigger", trigger},
                    {"created_at", at}};
    };
    daemon.reply("get_evidence_events", json{{"status", "ok"},
                                             {"events",
                                              {entry("fan.restore_auto", "policy_restore_auto", "2026-03-01 08:14:30"),
                                               entry("fan.curve", "policy_tick", "2026-03-01 08:12:00")}}});
    auto policy = json{{"status", "ok"}, {"fan_policy_enabled", true}, {"app_lease_active", true}};
    daemon.reply("get_power_policy_state", policy);
    auto result = collect(seed);
    ASSERT_TRUE(result.fanDecision.has_value());
    EXPECT_EQ(result.fanDecision->policyID, "fan.curve");
    EXPECT_TRUE(controlcore::SettingVerdict::ofFanDecision(*result.fanDecision).inForce());

    // Without the lease the daemon runs no curve: the hand-back stands.
    policy["app_lease_active"] = false;
    daemon.reply("get_power_policy_state", policy);
    result = collect(seed);
    ASSERT_TRUE(result.fanDecision.has_value());
    EXPECT_EQ(result.fanDecision->policyID, "fan.restore_auto");
}

TEST_F(DashboardReadbackCollectorTest, AStatusOtherThanOkStillAsksTheRest) {
    daemon.reply("get_status", json{{"status", "error"}, {"fan0", 900}});
    const auto result = collect(seed);
    EXPECT_EQ(daemon.calls().size(), 6u);
    EXPECT_EQ(result.daemonStatus, "error");
    EXPECT_EQ(result.watchdogStatus, "unknown");
    EXPECT_EQ(result.fan0RPM, 900);
    EXPECT_EQ(result.cpuText, "-");
    EXPECT_EQ(result.cpuValue, 0);
}

TEST_F(DashboardReadbackCollectorTest, FailedReadsKeepTheSeedAndTheMachineFillsIn) {
    daemon.fail("get_hardware_profile");
    daemon.fail("get_system_snapshot");
    daemon.reply("get_power_policy_state", json{{"status", "error"}});
    daemon.fail("get_evidence_events");
    processes.processes = {{1, {"init", 1}}, {2, {"kthreadd", 3}}};
    host.cpu = platform::HostCPULoadInfo{.user = 10, .system = 10, .idle = 80, .nice = 0};
    power.descriptions = {json{{"Power Source State", "AC Power"}}};
    seed.hardwareModel = "Mac14,9";
    seed.fanCount = 1;
    seed.hasBattery = true;
    seed.batteryTarget = 70;
    seed.chargeProtectorEnabled = true;
    seed.managerDarkKeepAliveEnabled = true;
    const auto result = collect(seed);
    EXPECT_EQ(runner.count(), 0u);  // no profile, no name lookup
    EXPECT_EQ(result.hardwareModel, "Mac14,9");
    EXPECT_EQ(result.hardwareMarketingName, "-");
    EXPECT_EQ(result.fanCount, 1);
    EXPECT_EQ(result.batteryTarget, 70);
    EXPECT_TRUE(result.chargeProtectorEnabled);
    EXPECT_FALSE(result.powerReadback);
    // Without the policy the driver stays the system's.
    EXPECT_EQ(result.currentDriver, "dashboard.driver.macos_default");
    EXPECT_EQ(result.processCount, 2);
    EXPECT_EQ(result.threadCount, 4);
    ASSERT_TRUE(result.previousCPULoad);
    EXPECT_EQ(result.batteryActivityState, "dashboard.battery_activity.ac_power");
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].title, "Waiting for policy events from quillmar-node");
}

TEST_F(DashboardReadbackCollectorTest, LocalLoadPercentagesAppearFromTheSecondRefresh) {
    auto snapshot = json{{"status", "ok"}, {"memory", {{"level", "low"}}}};
    daemon.reply("get_system_snapshot", snapshot);
    processes.processes = {{1, {"init", 1}}};
    host.cpu = platform::HostCPULoadInfo{.user = 100, .system = 100, .idle = 800, .nice = 0};
    const auto first = collect(seed);
    EXPECT_EQ(first.cpuSystemPercent, 0);
    EXPECT_EQ(first.cpuUserPercent, 0);
    EXPECT_EQ(first.cpuIdlePercent, 100);
    EXPECT_FALSE(first.cpuShareKnown) << "one sample gives no share";
    EXPECT_EQ(first.processCount, 1);
    EXPECT_TRUE(first.processCountKnown);

    host.cpu = platform::HostCPULoadInfo{.user = 130, .system = 110, .idle = 860, .nice = 0};
    const auto second = collect(seedAfter(first));
    EXPECT_DOUBLE_EQ(second.cpuSystemPercent, 10);
    EXPECT_DOUBLE_EQ(second.cpuUserPercent, 30);
    EXPECT_DOUBLE_EQ(second.cpuIdlePercent, 60);
    EXPECT_TRUE(second.cpuShareKnown);

    // An unreadable process table counts nothing, which is not a machine without threads.
    processes.processes = {};
    daemon.fail("get_system_snapshot");
    EXPECT_FALSE(collect(seed).processCountKnown);
}

TEST_F(DashboardReadbackCollectorTest, SnapshotValuesAndTheirFallbacks) {
    auto snapshot = json{{"status", "ok"},
                         {"cpu", {{"system_percent", "7.5"}, {"process_count", 12.9}, {"thread_count", "x"}}},
                         {"memory", {{"level", "high"}, {"used_bytes", 1 << 30}, {"total_bytes", 0}}},
                         {"battery_activity", "charging"},  // not an object: not read
                         {"ssd", {{"model", "APPLE SSD"}}}};
    daemon.reply("get_system_snapshot", snapshot);
    daemon.reply("get_status", json{{"status", "ok"}});
    seed.threadCount = 99;
    seed.ssdTempText = "41°C";
    seed.batteryActivityState = "dashboard.battery_activity.full";
    seed.batteryPowerSource = "AC Power";
    const auto result = collect(seed);
    EXPECT_EQ(result.cpuText, "-");
    EXPECT_EQ(result.cpuValue, 0);
    EXPECT_EQ(result.cpuSystemPercent, 7.5);
    EXPECT_TRUE(result.cpuShareKnown);
    EXPECT_TRUE(result.processCountKnown);
    EXPECT_EQ(result.processCount, 12);
    EXPECT_EQ(result.threadCount, 99);
    EXPECT_EQ(result.memoryLevel, "high");
    EXPECT_EQ(result.memoryUsedGB, "-");  // no total, and the machine's statistics are unreadable here
    EXPECT_EQ(result.appMemoryText, "-");
    EXPECT_EQ(result.ssdTempText, "41°C");
    EXPECT_EQ(result.batteryActivityState, "dashboard.battery_activity.full");
}

TEST_F(DashboardReadbackCollectorTest, PolicyFlagsAndTheDriverTheyChoose) {
    struct Case {
        json flags;
        bool managerDarkKeepAlive;
        const char* driver;
    };
    const Case cases[] = {
        {{{"fan_policy_enabled", true}, {"charge_limit_enabled", true}}, false, "Fan Policy"},
        {{{"fan_policy_enabled", false}, {"charge_protector_enabled", "1"}}, false, "Power Policy"},
        {{{"fan_policy_enabled", false}, {"charge_limit_enabled", "yes"}, {"system_sleep_disabled_by_quillmar", true}},
         false,
         "Sleep Policy"},
        {{{"fan_policy_enabled", false}}, true, "Sleep Policy"},
        {{{"fan_policy_enabled", false}}, false, "dashboard.driver.macos_default"},
    };
    for (const auto& c : cases) {
        json power = c.flags;
        power["status"] = "ok";
        daemon.reply("get_power_policy_state", power);
        seed.managerDarkKeepAliveEnabled = c.managerDarkKeepAlive;
        EXPECT_EQ(collect(seed).currentDriver, c.driver) << c.flags;
    }
}

TEST_F(DashboardReadbackCollectorTest, FanPolicyAndPresetFallBackToTheManager) {
    daemon.reply("get_power_policy_state", json{{"status", "ok"}, {"battery_present", false}});
    seed.managerFanModeIsManual = true;
    seed.managerCurrentProfile = "My Quiet Curve";
    seed.fanPolicyEnabled = false;
    seed.fanPresetName = "stale";
    seed.hasBattery = true;
    const auto result = collect(seed);
    EXPECT_TRUE(result.fanPolicyEnabled);
    EXPECT_EQ(result.fanPresetName, "My Quiet Curve");
    EXPECT_FALSE(result.hasBattery);
    EXPECT_EQ(result.batteryPercent, 76);  // the status's reading stays without the policy's
}

TEST_F(DashboardReadbackCollectorTest, TheMarketingNameIsLookedUpAgainWhenARealIdentifierArrives) {
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::notLaunched(); });
    daemon.reply("get_hardware_profile", json{{"status", "ok"}, {"fan_count", 2}});
    const auto first = collect(seed);
    EXPECT_EQ(first.hardwareModel, "-");
    EXPECT_EQ(first.hardwareMarketingName, "Checking model");

    // The same answer again: no second profiler run.
    const auto second = collect(seedAfter(first));
    EXPECT_EQ(runner.count(), 1u);
    EXPECT_EQ(second.hardwareMarketingName, "Checking model");

    daemon.reply("get_hardware_profile", json{{"status", "ok"}, {"model_identifier", "Mac14,6"}});
    const auto third = collect(seedAfter(second));
    EXPECT_EQ(runner.count(), 2u);
    EXPECT_EQ(third.hardwareMarketingName, "MacBook Pro · M2 Max");

    // A profiler that hangs (the hardware it reads not answering) names nothing: the name shown
    // stays, and the next refresh asks again rather than keeping a guess for good.
    runner.setHandler([](const platform::ProcessRequest&) { return RecordingProcessRunner::timedOut(); });
    daemon.reply("get_hardware_profile", json{{"status", "ok"}, {"model_identifier", "Mac14,7"}});
    const auto hung = collect(seedAfter(third));
    EXPECT_EQ(runner.count(), 3u);
    EXPECT_EQ(hung.hardwareMarketingName, "MacBook Pro · M2 Max");
    profilerNamesAMacBookProWith("M2 Pro");
    const auto answered = collect(seedAfter(hung));
    EXPECT_EQ(runner.count(), 4u);
    EXPECT_EQ(answered.hardwareMarketingName, "MacBook Pro · M2 Pro");
    EXPECT_TRUE(answered.hardwareMarketingNameFromSystemProfiler);

    // Once the profiler has named the machine, it is not asked again.
    profilerNamesAMacBookProWith("M2 Max");
    daemon.reply("get_hardware_profile", json{{"status", "ok"}, {"model_identifier", "Mac14,5"}});
    const auto fourth = collect(seedAfter(third));
    EXPECT_TRUE(fourth.hardwareMarketingNameFromSystemProfiler);
    daemon.reply("get_hardware_profile", json{{"status", "ok"}, {"model_identifier", "Mac14,6"}});
    collect(seedAfter(fourth));
    EXPECT_EQ(runner.count(), 5u);
}

}  // namespace
}  // namespace quillmar::testing
