/*
 * Checks how the app and the daemon agree on one set of user settings. The manager first asks
 * whether the daemon holds any; if so it reloads them and copies them into its properties, and if
 * not it pushes the app's older stored values once. Failed fetches are retried with growing delays
 * and later left to the heartbeat. Tests set defaults and daemon replies before start(), because
 * start-up already runs the first fetch.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::FanMode;
using nlohmann::json;
using std::chrono::seconds;

class CanonicalSettingsSync : public ThermalManagerFixture {
protected:
    // The daemon holds a settings file and answers its reload with `reload`.
    void daemonHoldsSettings(json reload) {
        // Reporting that settings exist is what leads the manager on to the reload; without it the
        // manager takes the path that migrates the app's own values.
        daemon.reply("get_user_settings_state", {{"status", "ok"}, {"exists", true}});
        daemon.reply("reload_user_settings", std::move(reload));
    }

    static json curve(const std::string& name, json points, json extra = json::object()) {
        json value = {{"name", name}, {"points", std::move(points)}};
        // Fields in extra are merged last, so they add to the curve or replace its name and
        // points.
        value.update(extra);
        return value;
    }
};

TEST_F(CanonicalSettingsSync, CopiesTheDaemonsSettingsIntoTheProperties) {
    const std::string leftID = "0F9C1A4E-2B7D-4E8A-9C3B-5D6E7F809A1B";
    daemonHoldsSettings(
        {{"status", "partial"},
         {"load_status", "loaded"},
         {"settings",
          {{"fan",
            {{"mode", "  Manual Curve \n"},
             {"unified", false},
             {"smart_app_preset", true},
             {"preset_name", "Quiet"},
             {"left_curve",
              curve("Quiet", {{{"temperature", 40}, {"fan_percent", 20}, {"id", leftID}}},
                    {{"id", leftID},
                     {"right_points", {{{"temperature", 50}, {"fan_percent", 30}}, {{"temperature", "x"}}}},
                     {"app_bundle_ids", {"com.example.editor"}}})},
             {"right_curve", curve("Broken", {{{"temperature", 40}, {"fan_percent", 20}}, {{"fan_percent", 20}}})}}},
           {"battery",
            {{"limit_enabled", false},
             {"target_limit", 30},
             {"charge_protector_enabled", false},
             {"safety_drain_enabled", true},
             {"heat_protection_enabled", false},
             {"max_battery_temp", 41.5}}},
           {"sleep", {{"system_sleep_disabled", true}, {"battery_cutoff_percent", 45}}}}}});
    // The daemon's battery section has no drain target, and that absence counts as a value: this
    // stored 70 has to be cleared and not kept.
    defaults.setInteger("safetyDrainTargetPercent", 70);
    // The right curve's starting value, kept for comparison because the daemon's broken right
    // curve must leave it unchanged.
    const auto rightBefore = fancurve::FanCurveSettings::defaultBalanced();

    auto& m = start();
    // A partial status concerns the physical runtime. The settings were loaded all the same, so
    // they are copied and the rest is reported as pending.
    EXPECT_TRUE(console.contains(
        "Quillmar daemon user intent restored; physical runtime remains pending: ERR_RUNTIME_RESTORE_PARTIAL"));
    EXPECT_TRUE(m.canonicalSettings().daemonCanonicalSettingsReady());
    EXPECT_TRUE(m.canonicalSettings().daemonCanonicalSettingsExist());
    // The mode arrived with spaces and a line break around it, so it is trimmed before it is
    // compared.
    EXPECT_EQ(m.fan().fanMode.value(), FanMode::manual);
    EXPECT_FALSE(m.fan().isUnifiedFanControl.value());
    EXPECT_TRUE(m.fan().smartAppPresetEnabled.value());
    EXPECT_EQ(m.fan().currentProfile.value(), "Quiet");
    EXPECT_EQ(m.fan().currentCurve.value().id.string(), leftID);
    EXPECT_EQ(m.fan().currentCurve.value().points.size(), 1u);
    EXPECT_EQ(m.fan().currentCurve.value().rightPoints.size(), 1u);  // the malformed one is dropped
    EXPECT_EQ(m.fan().currentCurve.value().appBundleIds, std::vector<std::string>{"com.example.editor"});
    EXPECT_EQ(m.fan().currentCurveRight.value(), rightBefore);  // a malformed point spoils the whole curve
    EXPECT_FALSE(m.batteryCare().batteryLimitEnabled.value());
    // The daemon's limit of 30 lies below the lowest one accepted and is raised to 50.
    EXPECT_EQ(m.batteryCare().chargeLimit.value(), 50);
    EXPECT_FALSE(m.batteryCare().chargeProtectorEnabled.value());
    EXPECT_TRUE(m.batteryCare().safetyDrainEnabled.value());
    EXPECT_EQ(m.batteryCare().safetyDrainTargetPercent.value(), std::nullopt);
    EXPECT_FALSE(defaults.contains("safetyDrainTargetPercent"));
    EXPECT_FALSE(m.batteryCare().heatProtectionEnabled.value());
    EXPECT_EQ(m.batteryCare().maxBatteryTemp.value(), 41.5);
    // The daemon's one cutoff of 45 is stored as 40, and it sets both the sleep cutoff and the
    // virtual clamshell cutoff.
    EXPECT_EQ(m.sleep().sleepBatteryCutoffPercent.value(), 40);
    EXPECT_EQ(m.sleep().virtualClamshellBatteryCutoffPercent.value(), 40);
    EXPECT_TRUE(m.sleep().userIntendedDarkKeepAliveEnabled.value());
    // The daemon confirmed "true|40", so prevent-sleep is in effect.
    EXPECT_TRUE(m.sleep().darkKeepAliveEnabled.value());
    EXPECT_EQ(m.sleepRuntime().daemonBookkeeping().lastSignature(), "true|40");
    // Copying the settings changes many properties, and none of those changes may be sent back to
    // the daemon they came from.
    EXPECT_EQ(daemon.count("set_fan_config"), 0u);  // nothing is pushed back
    EXPECT_EQ(daemon.count("set_battery_config"), 0u);
}

TEST_F(CanonicalSettingsSync, ReadsModesAndClampsLimitsByTheRules) {
    auto& m = start();
    // Spaces and letter case don't matter, and "curve" also means manual. The automatic cases come
    // after the manual ones, so they have to change the mode and can't pass on a leftover value.
    const std::pair<std::string, FanMode> modes[] = {{" Manual Curve ", FanMode::manual},
                                                     {"curve", FanMode::manual},
                                                     {"MANUAL", FanMode::manual},
                                                     {"auto", FanMode::automatic},
                                                     {"fan", FanMode::automatic}};
    for (const auto& [text, expected] : modes) {
        m.syncUserIntentFromDaemonSettings({{"fan", {{"mode", text}}}});
        EXPECT_EQ(m.fan().fanMode.value(), expected) << text;
    }
    // Limits are held between 50 and 100: 30 becomes 50 and 120 becomes 100. A whole number
    // written as 80.0 is accepted, and as the last case it leaves the 80 that the check after the
    // loop expects.
    const std::pair<json, std::int64_t> limits[] = {{30, 50}, {120, 100}, {75, 75}, {80.0, 80}};
    for (const auto& [limit, expected] : limits) {
        m.syncUserIntentFromDaemonSettings({{"battery", {{"target_limit", limit}}}});
        EXPECT_EQ(m.batteryCare().chargeLimit.value(), expected) << limit;
    }
    // A wrongly typed value leaves the property; a section that is not an object is skipped.
    m.syncUserIntentFromDaemonSettings({{"battery", {{"target_limit", "90"}, {"limit_enabled", 1}}}, {"fan", 5}});
    EXPECT_EQ(m.batteryCare().chargeLimit.value(), 80);
    EXPECT_TRUE(m.batteryCare().batteryLimitEnabled.value());
}

TEST_F(CanonicalSettingsSync, ConvertsDaemonCurvesStrictly) {
    using M = controlcore::ThermalManager;
    const json point = {{"temperature", 40}, {"fan_percent", 20}};
    // A curve needs a name and at least one point, and each main point needs numeric values. One
    // bad point, such as a temperature of true, rejects the whole curve, whereas a bad entry in
    // right_points is merely dropped.
    EXPECT_TRUE(M::fanCurveFromDaemonSettings(curve("A", {point})));
    EXPECT_FALSE(M::fanCurveFromDaemonSettings(curve("A", json::array())));
    EXPECT_FALSE(M::fanCurveFromDaemonSettings({{"points", {point}}}));
    EXPECT_FALSE(M::fanCurveFromDaemonSettings(curve("A", {point, {{"temperature", true}, {"fan_percent", 1}}})));
    // An identifier that is not a UUID gives a fresh one each time.
    const auto first = M::fanCurveFromDaemonSettings(curve("A", {point}, {{"id", "abc"}}));
    const auto second = M::fanCurveFromDaemonSettings(curve("A", {point}, {{"id", "abc"}}));
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(first->isSystemPreset);
}

TEST_F(CanonicalSettingsSync, PushesLegacySettingsOnceWhenTheDaemonHasNone) {
    // These values are stored before start(), so the manager finds them as settings from before
    // the daemon kept its own.
    defaults.setString("fanMode", "Manual Curve");
    defaults.setInteger("chargeLimit", 75);
    defaults.setBoolean("displayKeepAliveEnabled", true);
    daemon.reply("get_user_settings_state", {{"status", "ok"}});  // no "exists": absent

    auto& m = start();
    ASSERT_EQ(daemon.count("set_fan_config"), 1u);
    EXPECT_EQ(daemon.requests("set_fan_config")[0]["mode"], "manual");
    ASSERT_EQ(daemon.count("set_battery_config"), 1u);
    EXPECT_EQ(daemon.requests("set_battery_config")[0]["limit"], 75);
    // Other sleep requests may go out during start-up, so the loop looks for the one that asks the
    // daemon to keep the setting.
    bool persistedSleep = false;
    for (const auto& request : daemon.requests("set_system_sleep_disabled"))
        if (request["persist_user_intent"] == true) {
            persistedSleep = true;
            EXPECT_EQ(request["enabled"], true);
            EXPECT_EQ(request["battery_cutoff_percent"], 50);
        }
    EXPECT_TRUE(persistedSleep);
    // Each pending mark is cleared once its push is accepted, so that a later fetch does not send
    // the old values again.
    EXPECT_FALSE(m.canonicalSettings().pendingLegacyFanMigration());
    EXPECT_FALSE(m.canonicalSettings().pendingLegacyBatteryMigration());
    EXPECT_FALSE(m.canonicalSettings().pendingLegacySleepMigration());
    EXPECT_TRUE(console.contains("Quillmar migrated legacy fan UserDefaults to daemon user settings."));
    EXPECT_TRUE(console.contains("Quillmar migrated legacy battery UserDefaults to daemon user settings."));
    EXPECT_TRUE(console.contains(
        "Quillmar migrated legacy sleep UserDefaults to daemon user settings (startup-migrate-user-settings)."));
}

TEST_F(CanonicalSettingsSync, KeepsARejectedLegacyFanPushPending) {
    defaults.setString("fanMode", "Manual Curve");
    daemon.reply("set_fan_config", {{"status", "error"}, {"code", "ERR_FAN_CONTROL"}});
    auto& m = start();
    // The mark stays set after a refusal, because clearing it would lose the user's old fan
    // settings without the daemon ever having taken them.
    EXPECT_TRUE(m.canonicalSettings().pendingLegacyFanMigration());
    EXPECT_TRUE(console.contains("Quillmar legacy fan migration remains pending after daemon rejected the apply."));
    // The next absent result tries again.
    m.reconcileDaemonCanonicalUserSettings("again");
    settle();
    EXPECT_EQ(daemon.count("set_fan_config"), 2u);
}

TEST_F(CanonicalSettingsSync, RetriesWithBoundedBackOffThenOnlyOnHeartbeatProbes) {
    std::vector<double> fetchTimes;
    // Records the simulated time of each fetch and always answers with an error, so that the
    // delays between tries can be measured.
    daemon.answer("get_user_settings_state", [this, &fetchTimes](const json&) {
        fetchTimes.push_back(clock.uptimeSeconds());
        return FakeDaemonServer::Response::json({{"status", "error"}, {"code", "ERR_SETTINGS"}});
    });
    auto& m = start();
    EXPECT_TRUE(console.contains("Quillmar user settings sync skipped (startup); canonical readback unavailable."));
    const std::size_t before = fetchTimes.size();  // the start-up fetch and the capability one
    ASSERT_GE(before, 2u);
    // The five delays add up to 1+2+4+8+16 = 31 seconds, so 40 seconds lets all of them run out
    // and would also show a sixth retry.
    advance(seconds(40));
    ASSERT_EQ(fetchTimes.size(), before + 5);
    std::vector<long> gaps;
    // Starts at the last fetch made before the wait, since the first delay is counted from there.
    // Six times give five gaps, and rounding takes out small fractions of a second.
    for (std::size_t i = before - 1; i + 1 < fetchTimes.size(); ++i)
        gaps.push_back(std::lround(fetchTimes[i + 1] - fetchTimes[i]));
    EXPECT_EQ(gaps, (std::vector<long>{1, 2, 4, 8, 16}));
    // Each retry adds "-retry" to the reason it was started with, so five of them show that the
    // whole budget was used.
    EXPECT_TRUE(console.contains(
        "Quillmar user settings sync skipped (capability-background-refresh-retry-retry-retry-retry-retry); "
        "canonical readback unavailable."));
    EXPECT_FALSE(m.canonicalSettings().canonicalSettingsRetryPending());

    // Budget spent: only the heartbeat's slow cycle (once a minute) probes, without retries.
    const std::size_t spent = fetchTimes.size();
    // Together with the 40 seconds before, this passes the one-minute mark once, which gives
    // exactly one probe.
    advance(seconds(25));
    EXPECT_EQ(fetchTimes.size(), spent + 1);
    EXPECT_TRUE(console.contains("Quillmar user settings sync skipped (heartbeat-probe)"));
    EXPECT_FALSE(m.canonicalSettings().canonicalSettingsRetryPending());

    // A new profile restores the full budget.
    m.reconcileHardwareCapabilitiesAfterRefresh("background-refresh");
    settle();
    EXPECT_TRUE(m.canonicalSettings().canonicalSettingsRetryPending());
    // The count starts again at 1: the new fetch has failed and its first retry is waiting.
    EXPECT_EQ(m.canonicalSettings().canonicalSettingsRetryState().attempt, 1);
}

TEST_F(CanonicalSettingsSync, RunsOneFetchAtATime) {
    auto& m = start();
    const auto before = daemon.count("get_user_settings_state");
    m.beginDaemonCanonicalSettingsRefresh("one", controlcore::CanonicalSettingsRetry::allowed);
    // The first fetch is still out, so this call must not start a second one. The settings count
    // as not ready from the moment a refresh begins until its answer is in.
    m.beginDaemonCanonicalSettingsRefresh("two", controlcore::CanonicalSettingsRetry::allowed);
    EXPECT_FALSE(m.canonicalSettings().daemonCanonicalSettingsReady());
    settle();
    EXPECT_EQ(daemon.count("get_user_settings_state"), before + 1);
    EXPECT_TRUE(m.canonicalSettings().daemonCanonicalSettingsReady());
}

TEST_F(CanonicalSettingsSync, IgnoresAnAnswerThatArrivesAfterTheDaemonWasLost) {
    auto& m = start();
    daemonHoldsSettings(
        {{"status", "ok"}, {"load_status", "loaded"}, {"settings", {{"battery", {{"target_limit", 95}}}}}});
    // Closing the connection without a reply makes the status check fail, while the settings
    // commands would still be answered with a limit of 95.
    daemon.answer("get_status", [](const json&) { return FakeDaemonServer::Response::closeWithoutReply(); });
    // The loss is seen on the main queue while the fetch is still out.
    m.checkDaemonAvailability();
    m.reconcileDaemonCanonicalUserSettings("late");
    settle();
    EXPECT_FALSE(m.daemonConnection().daemonAvailable.value());
    EXPECT_FALSE(m.canonicalSettings().daemonCanonicalSettingsReady());
    // The limit keeps its earlier 80. Taking the late 95 would mark settings as ready for a daemon
    // that is considered lost.
    EXPECT_EQ(m.batteryCare().chargeLimit.value(), 80);
}

TEST_F(CanonicalSettingsSync, RefusesTheVirtualClamshellWithoutHardwareSupport) {
    json profile = fullProfile();
    profile["supports_clamshell"] = false;
    daemon.reply("get_hardware_profile", profile);
    auto& m = start();
    // Switched on beforehand, to show that the refusal also turns off a display that is already
    // enabled and doesn't just ignore the request.
    m.sleep().virtualDisplayEnabled.set(true);
    m.setVirtualClamshellUserIntent(true, "page");
    EXPECT_FALSE(m.sleep().userIntendedVirtualDisplayEnabled());
    EXPECT_FALSE(m.sleep().virtualDisplayEnabled.value());
    EXPECT_EQ(defaults.boolean("virtualDisplayUserIntentEnabled"), false);
    EXPECT_FALSE(console.contains("virtualClamshell=true"));

    // The safety lock does not depend on clamshell support, so the same profile accepts it, stores
    // it and logs it.
    m.setSafetyLockUserIntent(true, "page");
    EXPECT_TRUE(m.sleep().userIntendedLockOnLidOpenEnabled());
    EXPECT_EQ(defaults.boolean("lockOnLidOpenUserIntentEnabled"), true);
    EXPECT_TRUE(console.contains("Quillmar sleep user intent (page): safetyLock=true"));
}

}  // namespace
}  // namespace quillmar::testing
