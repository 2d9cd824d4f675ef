/*
 * Checks how battery, fan and sleep settings and key-style commands become daemon requests, and
 * how the daemon's answers come back. A call on the manager returns at once whether it took the
 * job; the exchange runs on the daemon queue, and the completion reports the result once the
 * queues are settled. Applying stored battery settings skips what the daemon has confirmed, while
 * a page's send always goes out. The last tests reset the runtime to vanilla, after which the
 * manager sends nothing more.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::FanMode;
using nlohmann::json;

class ApplyConfiguration : public ThermalManagerFixture {
protected:
    // The base fixture has to be set up before start(). Start-up makes its own exchanges with the
    // daemon, so they are forgotten here and each test counts its requests from zero.
    void SetUp() override {
        ThermalManagerFixture::SetUp();
        start();
        daemon.forget();
    }

    // Applies the battery configuration and returns what the completion said.
    std::optional<bool> applyBattery(const std::string& reason = "page") {
        // An empty result means the completion never ran, which differs from a completion that
        // said false. The lambda writes to this local, so settle() has to run before the function
        // returns.
        std::optional<bool> answer;
        EXPECT_TRUE(manager->applyBatteryConfigurationNow(reason, [&](bool accepted) { answer = accepted; }));
        settle();
        return answer;
    }
};

TEST_F(ApplyConfiguration, SendsTheBatteryPolicyAsOneFlatRequest) {
    auto& m = *manager;
    // The signature joins the policy's values in the order of the request: enabled, limit, charge
    // protector, drop, heat protection, maximum temperature, safety drain and its target. It is
    // what a later apply is compared with to find a duplicate.
    EXPECT_EQ(m.batteryConfigurationSignature(), "true|80|true|5|true|35|false|auto");
    m.batteryCare().maxBatteryTemp.set(35.5);
    EXPECT_EQ(applyBattery(), true);
    auto request = daemon.requests("set_battery_config").at(0);
    // Nine fields, because a drain target of "auto" goes out as the mode charge_limit with no
    // percentage. The fixed target further down adds the tenth.
    EXPECT_EQ(request.size(), 9u);
    EXPECT_EQ(request, json::parse(R"({"cmd":"set_battery_config","enabled":true,"limit":80,"charge_protector":true,
        "drop":5,"heat_prot":true,"max_temp":35.5,"safety_drain":false,"safety_drain_target_mode":"charge_limit"})"));
    // The request carries 35.5 as it is, but the signature holds whole degrees, so 35.5 becomes 36
    // here and 34.5 becomes 35 below. Two temperatures that round to the same degree therefore
    // have the same signature.
    EXPECT_EQ(m.configurationApplier().lastBatteryConfigSignature(), "true|80|true|5|true|36|false|auto");
    EXPECT_TRUE(
        console.contains("Quillmar battery sync (page): enabled=true limit=80 chargeProtector=true drop=5 "
                         "heat=true maxTemp=35.5 safetyDrain=false safetyDrainTarget=auto ok=true"));

    m.batteryCare().safetyDrainEnabled.set(true);
    m.batteryCare().safetyDrainTargetPercent.set(70);
    m.batteryCare().maxBatteryTemp.set(34.5);
    EXPECT_EQ(applyBattery(), true);
    request = daemon.requests("set_battery_config").at(1);
    EXPECT_EQ(request.size(), 10u);
    EXPECT_EQ(request["safety_drain_target_mode"], "fixed");
    EXPECT_EQ(request["safety_drain_target_percent"], 70);
    EXPECT_EQ(m.configurationApplier().lastBatteryConfigSignature(), "true|80|true|5|true|35|true|70");
}

TEST_F(ApplyConfiguration, SkipsAConfigurationTheDaemonAlreadyConfirmed) {
    EXPECT_EQ(applyBattery("first"), true);
    // A skipped duplicate still completes with true, because the daemon is already known to hold
    // this policy. Callers see no difference; the request count does.
    EXPECT_EQ(applyBattery("second"), true);
    EXPECT_EQ(daemon.count("set_battery_config"), 1u);
    EXPECT_TRUE(
        console.contains("Quillmar battery sync skipped duplicate (second): true|80|true|5|true|35|false|auto"));

    // One changed value makes a new signature, so the policy is sent again.
    manager->batteryCare().chargeLimit.set(90);
    EXPECT_EQ(applyBattery(), true);
    EXPECT_EQ(daemon.count("set_battery_config"), 2u);
}

TEST_F(ApplyConfiguration, CountsAPartialOrFailedAnswerAsNotApplied) {
    daemon.reply("set_battery_config", {{"status", "partial"}});
    EXPECT_EQ(applyBattery(), false);
    // The signature is remembered after full acceptance. Storing it for a partial answer would
    // make the next apply look like a duplicate and leave the policy half applied.
    EXPECT_EQ(manager->configurationApplier().lastBatteryConfigSignature(), std::nullopt);
    EXPECT_TRUE(console.contains("ok=false"));

    stopDaemon();
    EXPECT_EQ(applyBattery(), false);
    startDaemon();
    daemon.reply("set_battery_config", {{"status", "ok"}});
    // Restarting the server is not enough: the manager still regards the daemon as lost until a
    // heartbeat succeeds, so time has to move on before the next apply.
    advance(std::chrono::seconds(5));  // the next beat finds the daemon back
    ASSERT_FALSE(manager->daemonConnection().isOutage());
    EXPECT_EQ(applyBattery(), true);                    // sent again, not skipped as a duplicate
    EXPECT_EQ(daemon.count("set_battery_config"), 2u);  // the unreachable daemon saw nothing
}

TEST_F(ApplyConfiguration, APagesSendGoesOutAgainAndTellsEachAnswerApart) {
    using controlcore::ConfigurationOutcome;
    std::vector<ConfigurationOutcome> outcomes;
    // Each send is settled before the next, so that each one meets the reply set just before it
    // and the outcomes line up with the calls.
    auto send = [&] {
        EXPECT_TRUE(
            manager->sendBatteryConfigurationNow("battery-page", manager->batteryCare().configuration(),
                                                 [&](ConfigurationOutcome outcome) { outcomes.push_back(outcome); }));
        settle();
    };
    send();
    send();  // the daemon confirmed it, but the user asked again: it may have changed since
    daemon.reply("set_battery_config", {{"status", "partial"}});
    send();
    daemon.reply("set_battery_config", {{"status", "error"}, {"code", "ERR_LIMIT_REJECTED"}});
    send();
    stopDaemon();
    send();
    EXPECT_EQ(outcomes,
              (std::vector<ConfigurationOutcome>{ConfigurationOutcome::accepted, ConfigurationOutcome::accepted,
                                                 ConfigurationOutcome::partial, ConfigurationOutcome::refused,
                                                 ConfigurationOutcome::unreachable}));
    // Five sends, but the last one found no daemon, so four requests arrived.
    EXPECT_EQ(daemon.count("set_battery_config"), 4u);
}

// Whatever the daemon said of the policy before, a new send of it is not yet in force.
TEST_F(ApplyConfiguration, ASendOfTheChargePolicyStartsUnconfirmed) {
    auto& m = *manager;
    shared::PowerPolicyState taken;
    taken.lastChargeApplyStatus = "success";
    taken.lastChargeApply = json{{"status", "success"}, {"operation", "disable"}};
    m.batteryCare().noteChargeApply(taken);
    // The test needs a policy that is in force to start with; otherwise the checks after the send
    // would pass without showing a reset.
    ASSERT_TRUE(m.batteryCare().chargeVerdict.value().inForce());

    auto configuration = m.batteryCare().configuration();
    configuration.limit = 70;
    EXPECT_TRUE(m.sendBatteryConfigurationNow("battery-page", configuration, {}));
    // Checked before settle(), so it is the send itself that clears the verdict and not the
    // daemon's answer. Until a new record arrives the page must not show the policy as working.
    EXPECT_FALSE(m.batteryCare().chargeVerdict.value().inForce());
    EXPECT_TRUE(m.batteryCare().chargeVerdict.value().awaitingRecord);
    settle();

    // The stored settings' apply resets it too, unless it sends nothing new.
    m.batteryCare().noteChargeApply(taken);
    // This record differs from the first one and its target of 70 matches the configuration just
    // sent. It puts the verdict back in force, so that the next apply has something to reset.
    m.batteryCare().noteChargeApply([] {
        shared::PowerPolicyState newer;
        newer.lastChargeApplyStatus = "success";
        newer.lastChargeApply = json{{"status", "success"}, {"operation", "maintain"}, {"target_limit", 70}};
        return newer;
    }());
    ASSERT_TRUE(m.batteryCare().chargeVerdict.value().inForce());
    // The stored limit is still 80 while the page's send carried 70, so this apply is not a
    // duplicate and does go out.
    EXPECT_EQ(applyBattery("first"), true);
    EXPECT_TRUE(m.batteryCare().chargeVerdict.value().awaitingRecord);
}

// What goes out is what the page hands over, whatever the stored settings say meanwhile.
TEST_F(ApplyConfiguration, APagesSendCarriesItsOwnConfiguration) {
    auto& m = *manager;
    m.batteryCare().chargeLimit.set(80);
    // The configuration is a copy, so changing its limit to 60 leaves the stored 80 alone. The two
    // values differ on purpose, to show which one is sent.
    auto configuration = m.batteryCare().configuration();
    configuration.limit = 60;
    configuration.safetyDrainTarget = 55;
    EXPECT_TRUE(m.sendBatteryConfigurationNow("battery-page", configuration, {}));
    settle();
    auto requests = daemon.requests("set_battery_config");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["limit"], 60);
    EXPECT_EQ(requests[0]["safety_drain_target_mode"], "fixed");
    EXPECT_EQ(requests[0]["safety_drain_target_percent"], 55);
    EXPECT_EQ(m.batteryCare().chargeLimit.value(), 80) << "sending stores nothing";

    auto fan = controlcore::FanConfiguration::of(m.fan());
    fan.mode = controlcore::FanMode::manual;
    fan.profile = "Live Curve";
    fan.curve = fancurve::FanCurveSettings::defaultBalanced();
    // Two points make the page's curve recognisable by its length, both in the request and when
    // checking that the stored curve was not replaced.
    fan.curve.points.resize(2);
    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", fan, {}));
    settle();
    const auto fanRequests = daemon.requests("set_fan_config");
    ASSERT_EQ(fanRequests.size(), 1u);
    EXPECT_EQ(fanRequests[0]["mode"], "manual");
    EXPECT_EQ(fanRequests[0]["preset_name"], "Live Curve");
    EXPECT_EQ(fanRequests[0]["left_points"].size(), 2u);
    EXPECT_NE(m.fan().currentCurve.value().points.size(), 2u) << "sending stores nothing";
}

TEST_F(ApplyConfiguration, PutsTheDaemonsSettingsBackOnThePageAfterARefusal) {
    // The manager must first know that the daemon holds settings, since those are what it puts
    // back after the refusal.
    daemon.reply("get_user_settings_state", {{"status", "ok"}, {"exists", true}});
    daemon.reply("reload_user_settings",
                 {{"status", "ok"},
                  {"load_status", "loaded"},
                  {"settings", {{"battery", {{"target_limit", 80}, {"limit_enabled", true}}}}}});
    manager->reconcileDaemonCanonicalUserSettings("test");
    settle();
    ASSERT_TRUE(manager->canonicalSettings().daemonCanonicalSettingsExist());

    daemon.reply("set_battery_config", {{"status", "error"}, {"code", "ERR_LIMIT_REJECTED"}});
    manager->batteryCare().chargeLimit.set(95);
    // Settling inside applyBattery covers the refusal and the reload that follows it, so the limit
    // has already gone from 95 back to 80, both in the property and in the defaults store.
    EXPECT_EQ(applyBattery("battery-page"), false);
    EXPECT_EQ(manager->batteryCare().chargeLimit.value(), 80);
    EXPECT_EQ(defaults.integer("chargeLimit"), 80);
    EXPECT_TRUE(console.contains("Quillmar daemon user intent and physical runtime restored."));
}

TEST_F(ApplyConfiguration, RefusesWithoutTheHardwareAndNeverCompletes) {
    auto profile = fullProfile();
    profile["supports_battery_smc_control"] = false;
    profile["supports_safe_fan_control"] = false;
    daemon.reply("get_hardware_profile", profile);
    // The reduced profile takes effect once the refresh has been answered, so it has to settle
    // before the calls below.
    capabilities->refresh();
    settle();
    bool called = false;
    // Without hardware support the return value is the sole answer. Code that waits for the
    // completion after a false return would wait for ever.
    EXPECT_FALSE(manager->applyBatteryConfigurationNow("page", [&](bool) { called = true; }));
    EXPECT_FALSE(manager->applyFanConfigurationNow("page", [&](bool) { called = true; }));
    settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(daemon.count("set_battery_config") + daemon.count("set_fan_config"), 0u);
}

TEST_F(ApplyConfiguration, SendsBothCurvesOnEveryFanApply) {
    auto& m = *manager;
    auto left = fancurve::FanCurveSettings::defaultPerformance();
    // The right curve has a name but no points, to show that it is still sent, as an empty array,
    // and not left out or filled in from the left one.
    fancurve::FanCurveSettings right;
    right.name = "empty";
    m.fan().currentCurve.set(left);
    m.fan().currentCurveRight.set(right);
    m.fan().smartAppPresetEnabled.set(true);
    std::vector<bool> answers;
    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", [&](bool accepted) { answers.push_back(accepted); }));
    // The mode changes while the first apply is still queued. The first request must still say
    // auto, so an apply takes its values when it is called and not when it is sent.
    m.fan().fanMode.set(FanMode::manual);
    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", [&](bool accepted) { answers.push_back(accepted); }));
    settle();
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    const auto requests = daemon.requests("set_fan_config");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["mode"], "auto");
    EXPECT_EQ(requests[1]["mode"], "manual");
    EXPECT_EQ(requests[0]["unified"], true);
    EXPECT_EQ(requests[0]["left_points"].size(), left.points.size());
    // The points are renamed on the way out: temperature becomes temp and fanPercent becomes fan.
    EXPECT_EQ(requests[0]["left_points"][0],
              json({{"temp", left.points[0].temperature}, {"fan", left.points[0].fanPercent}}));
    EXPECT_EQ(requests[0]["right_points"], json::array());
    EXPECT_EQ(requests[0]["preset_name"], left.name);
    EXPECT_EQ(requests[0]["smart_app_preset"], true);
    EXPECT_TRUE(
        console.contains("Quillmar fan sync (fan-page): mode=Manual Curve unified=true smartAppPreset=true ok=true"));
}

TEST_F(ApplyConfiguration, HandsTheFanPageTheDaemonsOwnAnswer) {
    using Outcome = controlcore::FanConfigurationAnswer::Outcome;
    auto& m = *manager;
    std::vector<controlcore::FanConfigurationAnswer> answers;
    auto record = [&](const controlcore::FanConfigurationAnswer& answer) { answers.push_back(answer); };
    // Takes the stored fan settings and changes just the profile name, so the name in the request
    // can be told from the name of the curve.
    auto named = [&](const std::string& name) {
        auto configuration = controlcore::FanConfiguration::of(m.fan());
        configuration.profile = name;
        return configuration;
    };

    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", named("macos_default"), record));
    settle();
    daemon.reply("set_fan_config", {{"status", "error"}, {"message", "fan control is held by the interlock"}});
    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", named("Live Curve"), record));
    settle();
    stopDaemon();
    EXPECT_TRUE(m.applyFanConfigurationNow("fan-page", named("Live Curve"), record));
    settle();

    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].outcome, Outcome::accepted);
    EXPECT_EQ(answers[1].outcome, Outcome::refused);
    // The daemon's own words are passed on, so that the page can say why it was refused.
    EXPECT_EQ(answers[1].message, "fan control is held by the interlock");
    EXPECT_EQ(answers[2].outcome, Outcome::unreachable);
    const auto requests = daemon.requests("set_fan_config");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["preset_name"], "macos_default");  // not the curve's own name
    EXPECT_EQ(requests[0]["left_points"].size(), m.fan().currentCurve.value().points.size());
}

TEST_F(ApplyConfiguration, TranslatesKeyStyleCommands) {
    struct Case {
        std::string command;
        std::vector<json> requests;  // in the order they reach the daemon
    };
    auto mode = [](int index, const char* m) { return json{{"cmd", "set_fan_mode"}, {"index", index}, {"mode", m}}; };
    auto rpm = [](int index, int value) { return json{{"cmd", "set_fan_rpm"}, {"index", index}, {"rpm", value}}; };
    // Plain RPM drives both fans, and RPM1 just fan 1. A speed above zero switches to manual
    // before any speed is set, while 0 hands the fan back to auto. In the Md commands 1 means
    // manual and 2 gives auto, and F2 lands on index 1. Tg sets the speed without touching the
    // mode, and extra spaces are accepted. A missing or non-numeric value, or an unknown key,
    // sends nothing.
    const Case cases[] = {
        {"RPM 0", {mode(0, "auto"), mode(1, "auto")}},
        {"RPM 3000", {mode(0, "manual"), mode(1, "manual"), rpm(0, 3000), rpm(1, 3000)}},
        {"RPM1 2500", {mode(1, "manual"), rpm(1, 2500)}},
        {"RPM1 0", {mode(1, "auto")}},
        {"F0Md 1", {mode(0, "manual")}},
        {"F1Md 2", {mode(1, "auto")}},
        {"F2Md 1", {mode(1, "manual")}},
        {"F0Tg  1800", {rpm(0, 1800)}},
        {"BCLM", {}},
        {"BCLM x", {}},
        {"RPMx 100", {}},
        {"LOWP 1", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        daemon.forget();
        manager->sendToDaemon(c.command);
        // Only the command's own exchanges: the daemon queue, not the timers.
        daemonQueue.runUntilIdle();
        EXPECT_EQ(daemon.all(), c.requests) << c.command;
        EXPECT_TRUE(console.contains("ThermalManager: Intercepted command -> " + c.command));
    }

    daemon.forget();
    // The sleep command carries no cutoff of its own, so the request has to take the 40 from this
    // setting.
    manager->sleep().sleepBatteryCutoffPercent.set(40);
    manager->sendToDaemon("BCLM 70");
    manager->sendToDaemon("DSLP 1");
    settle();
    EXPECT_EQ(daemon.requests("set_charge_limit").at(0)["limit"], 70);
    const auto sleep = daemon.requests("set_system_sleep_disabled");
    // Settling may let further sleep requests through, so the test looks at the first one and not
    // at the count.
    ASSERT_FALSE(sleep.empty());
    EXPECT_EQ(sleep[0], json({{"cmd", "set_system_sleep_disabled"},
                              {"enabled", true},
                              {"battery_cutoff_percent", 40},
                              {"persist_user_intent", true}}));
}

TEST_F(ApplyConfiguration, ResetsToVanillaOnceAndThenStaysStill) {
    daemon.reply("reset_to_vanilla", {{"status", "error"}});
    // This form waits for the daemon and returns its verdict. After an error the runtime must keep
    // working, so it must not be left marked as shutting down.
    EXPECT_FALSE(manager->resetRuntimeToVanilla("app-terminate"));
    EXPECT_FALSE(manager->isRuntimeShuttingDown());
    EXPECT_TRUE(console.contains("Quillmar runtime reset to vanilla (app-terminate): ok=false"));

    // Display keep-awake is switched on and given time to take effect, so that the successful
    // reset has something to release.
    manager->sleep().displayKeepAliveEnabled.set(true);
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(keepAwake.displaySleepPrevented);

    daemon.reply("reset_to_vanilla", {{"status", "ok"}});
    EXPECT_TRUE(manager->resetRuntimeToVanilla("app-terminate"));
    EXPECT_TRUE(manager->hasResetRuntimeToVanilla());
    EXPECT_FALSE(keepAwake.displaySleepPrevented);
    EXPECT_FALSE(keepAwake.keepingAwake);
    EXPECT_EQ(manager->sleepRuntime().daemonBookkeeping().lastSignature(), std::nullopt);
    EXPECT_EQ(daemon.count("reset_to_vanilla"), 2u);

    // A second reset reports success without asking the daemon again, which the unchanged count of
    // 2 confirms.
    EXPECT_TRUE(manager->resetRuntimeToVanilla("again"));
    EXPECT_EQ(daemon.count("reset_to_vanilla"), 2u);

    daemon.forget();
    EXPECT_FALSE(manager->applyBatteryConfigurationNow("late"));
    EXPECT_FALSE(manager->applyFanConfigurationNow("late"));
    manager->sendToDaemon("BCLM 60");
    const int beats = manager->daemonConnection().heartbeatTickCount();
    // Twelve seconds is more than two heartbeat periods of five, so a timer left running would
    // show up in the commands or in the tick count.
    advance(std::chrono::seconds(12));
    EXPECT_EQ(daemon.commands(), std::vector<std::string>{});  // no heartbeat, tick or send
    EXPECT_EQ(manager->daemonConnection().heartbeatTickCount(), beats);
}

TEST_F(ApplyConfiguration, ResetsToVanillaWithoutHoldingUpTheMainQueue) {
    daemon.reply("reset_to_vanilla", {{"status", "error"}});
    std::optional<bool> answer;
    manager->resetRuntimeToVanilla("app-terminate", [&](bool confirmed) { answer = confirmed; });
    EXPECT_FALSE(answer.has_value()) << "the exchange is not made on the caller's queue";
    // The shutdown mark is set at once, before the daemon has answered, and is taken back below if
    // the daemon refuses.
    EXPECT_TRUE(manager->isRuntimeShuttingDown());
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(manager->isRuntimeShuttingDown()) << "a refused reset leaves the runtime running";
    EXPECT_TRUE(console.contains("Quillmar runtime reset to vanilla (app-terminate): ok=false"));

    daemon.reply("reset_to_vanilla", {{"status", "ok"}});
    // Cleared so that the answer of the earlier call can't satisfy the next check.
    answer.reset();
    manager->resetRuntimeToVanilla("app-terminate", [&](bool confirmed) { answer = confirmed; });
    settle();
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(manager->hasResetRuntimeToVanilla());

    answer.reset();
    // There is no settle() after this call: the completion has to run before the call returns.
    manager->resetRuntimeToVanilla("again", [&](bool confirmed) { answer = confirmed; });
    EXPECT_EQ(answer, true) << "once reset, the answer comes at once";
    EXPECT_EQ(daemon.count("reset_to_vanilla"), 2u);
}

}  // namespace
}  // namespace quillmar::testing
