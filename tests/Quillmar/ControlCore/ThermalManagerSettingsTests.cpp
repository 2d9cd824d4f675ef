/*
 * Checks how a newly created manager turns stored defaults into the values of its state objects,
 * and how later assignments travel back into the store. Stored keys have to be seeded before
 * create() or start(), since the values are restored while the manager is being built. State
 * object and store are then compared separately, because a value can be corrected in one and left
 * alone in the other. Where a second manager is built over the same store, the first is reset
 * beforehand and the keys it may have written are dealt with explicitly.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::FanMode;
using controlcore::ThermalManager;
using nlohmann::json;

class ThermalManagerSettings : public ThermalManagerFixture {};

TEST_F(ThermalManagerSettings, RestoresStoredSettingsAndWritesThemBackNormalised) {
    defaults.setString("fanMode", "Manual Curve");
    defaults.setBoolean("batteryLimitEnabled", false);
    defaults.setInteger("darkKeepAliveMode", 0);
    // 25 lies midway between the steps 20 and 30 and goes down to 20; the 90 below is past the top
    // step and becomes 80. Both corrected numbers are also written back, so store and state object
    // agree afterwards.
    defaults.setInteger("sleepBatteryCutoffPercent", 25);
    defaults.setInteger("virtualClamshellBatteryCutoffPercent", 90);
    defaults.setInteger("chargeLimit", 20);  // only the daemon sync clamps it
    defaults.setInteger("safetyDrainTargetPercent", 60);
    defaults.setNumber("maxBatteryTemp", 38.5);
    defaults.setNumber("manualFanSpeed", 3100);
    defaults.setBoolean("useFahrenheit", true);

    auto& m = create();
    EXPECT_EQ(m.fan().fanMode.value(), FanMode::manual);
    EXPECT_FALSE(m.batteryCare().batteryLimitEnabled.value());
    EXPECT_EQ(m.sleep().darkKeepAliveMode.value(), 0);
    EXPECT_EQ(m.sleep().sleepBatteryCutoffPercent.value(), 20);
    EXPECT_EQ(defaults.integer("sleepBatteryCutoffPercent"), 20);
    EXPECT_EQ(m.sleep().virtualClamshellBatteryCutoffPercent.value(), 80);
    EXPECT_EQ(defaults.integer("virtualClamshellBatteryCutoffPercent"), 80);
    EXPECT_EQ(m.batteryCare().chargeLimit.value(), 20);
    EXPECT_EQ(m.batteryCare().safetyDrainTargetPercent.value(), 60);
    EXPECT_EQ(m.batteryCare().maxBatteryTemp.value(), 38.5);
    EXPECT_EQ(m.fan().manualFanSpeed.value(), 3100);
    EXPECT_TRUE(m.preferences().useFahrenheit.value());
    EXPECT_EQ(defaults.boolean("quillmar.safeSleepDefaultMigration.v1"), true);
    // Compared with the simulated desktop's own flag, so the check holds whichever way the fixture
    // sets it.
    EXPECT_TRUE(m.permissions().accessibilityTrusted.value() == desktop.trusted);
}

// The two bad values are treated differently: an unknown mode text gives automatic mode but stays
// in the store as it was, while a refused drain target reads as no value and its key is removed.
TEST_F(ThermalManagerSettings, RejectsStoredValuesOutsideTheirSetAndLeavesUnknownModesAlone) {
    defaults.setString("fanMode", "manual");  // not one of the two stored texts
    defaults.setInteger("safetyDrainTargetPercent", 55);

    auto& m = create();
    EXPECT_EQ(m.fan().fanMode.value(), FanMode::automatic);
    EXPECT_EQ(defaults.string("fanMode"), "manual");
    EXPECT_EQ(m.batteryCare().safetyDrainTargetPercent.value(), std::nullopt);
    EXPECT_FALSE(defaults.contains("safetyDrainTargetPercent"));
}

TEST_F(ThermalManagerSettings, MigratesLegacyKeysWithoutDeletingThem) {
    defaults.setBoolean("llmIntegrationEnabled", true);
    // A legacy false has to be carried over like a legacy true: the new key ends up holding false.
    defaults.setBoolean("sailingModeEnabled", false);
    defaults.setBoolean("forceDischargeEnabled", true);
    // These two keys are the exception to the copying: neither 10 nor 12 is taken over, both keys
    // are gone after creation, and the drop is 5.
    defaults.setInteger("chargeProtectorDropPercent", 10);
    defaults.setInteger("sailingDropPercent", 12);
    // With no stored intent the effective value becomes the intent and is written under the intent
    // key, unlike the lid lock's intent in the next test, which is derived but not stored.
    defaults.setBoolean("darkKeepAliveEnabled", true);  // no intent stored yet

    auto& m = create();
    EXPECT_TRUE(m.fan().smartAppPresetEnabled.value());
    EXPECT_EQ(defaults.boolean("smartAppPresetEnabled"), true);
    EXPECT_EQ(defaults.boolean("llmIntegrationEnabled"), true);
    EXPECT_FALSE(m.batteryCare().chargeProtectorEnabled.value());
    EXPECT_EQ(defaults.boolean("chargeProtectorEnabled"), false);
    EXPECT_TRUE(m.batteryCare().safetyDrainEnabled.value());
    EXPECT_EQ(defaults.boolean("safetyDrainEnabled"), true);
    EXPECT_FALSE(defaults.contains("chargeProtectorDropPercent"));
    EXPECT_FALSE(defaults.contains("sailingDropPercent"));
    EXPECT_EQ(m.batteryCare().chargeProtectorDropPercent.value(), 5);
    EXPECT_TRUE(m.sleep().userIntendedDarkKeepAliveEnabled.value());
    EXPECT_EQ(defaults.boolean("darkKeepAliveUserIntentEnabled"), true);

    // The drop is fixed, so an assignment of 7 is already back at 5 when set() returns.
    m.batteryCare().chargeProtectorDropPercent.set(7);
    EXPECT_EQ(m.batteryCare().chargeProtectorDropPercent.value(), 5);
}

// Each pair of keys is seeded with opposite values, so the result shows which of the two was used.
TEST_F(ThermalManagerSettings, CurrentKeysWinOverLegacyOnes) {
    defaults.setBoolean("smartAppPresetEnabled", false);
    defaults.setBoolean("llmIntegrationEnabled", true);
    defaults.setBoolean("virtualDisplayEnabled", true);
    defaults.setBoolean("virtualDisplayUserIntentEnabled", false);
    defaults.setBoolean("lockOnLidOpenEnabled", true);

    auto& m = create();
    EXPECT_FALSE(m.fan().smartAppPresetEnabled.value());
    EXPECT_FALSE(m.sleep().userIntendedVirtualDisplayEnabled());
    // Without a stored intent the effective value stands in, and is not written.
    EXPECT_TRUE(m.sleep().userIntendedLockOnLidOpenEnabled());
    EXPECT_FALSE(defaults.contains("lockOnLidOpenUserIntentEnabled"));
}

TEST_F(ThermalManagerSettings, ChoosesTheLanguageFromTheSystemUnlessOneIsStored) {
    struct Case {
        std::vector<std::string> preferred;
        std::optional<std::string> stored;
        std::string expected;
    };
    // Region and script are dropped and case is ignored, so "DE-de" gives "de"; an unsupported or
    // empty list gives "en". A stored choice is taken as it stands, even the unknown "xx".
    const Case cases[] = {
        {{"zh-Hans"}, std::nullopt, "zh"}, {{"pt-BR"}, std::nullopt, "en"}, {{}, std::nullopt, "en"},
        {{"DE-de"}, std::nullopt, "de"},   {{"ko-KR"}, "xx", "xx"},
    };
    for (const auto& c : cases) {
        // The store outlives each round's manager, and create() writes the chosen language into
        // it. Without the removal, the "zh" from the first round would count as a stored choice in
        // the second and hide the "en" expected for "pt-BR".
        if (c.stored)
            defaults.setString("selectedLanguage", *c.stored);
        else
            defaults.remove("selectedLanguage");
        desktop.languages = c.preferred;
        auto& m = create();
        EXPECT_EQ(m.preferences().selectedLanguage.value(), c.expected);
        EXPECT_EQ(defaults.string("selectedLanguage"), c.expected);
        manager.reset();
    }
}

TEST_F(ThermalManagerSettings, SnapsBatteryCutoffsToTheAllowedSteps) {
    // The nearest step wins and a tie goes down: 64 is 4 from 60 and 6 from 70, so 60; 66 gives
    // 70; 75 is 5 from both, so 70. The two INT64 limits guard the arithmetic: a plain signed
    // INT64_MIN - 20 would overflow.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{25, 20}, {35, 30},        {75, 70},       {90, 80},
                                                           {0, 20},  {-5, 20},        {50, 50},       {64, 60},
                                                           {66, 70}, {INT64_MAX, 80}, {INT64_MIN, 20}};
    for (auto [percent, expected] : cases)
        EXPECT_EQ(ThermalManager::normalizedBatteryInterlockPercent(percent), expected) << percent;
}

TEST_F(ThermalManagerSettings, PersistsEveryAssignmentButNotTheCurvesItRestores) {
    auto custom = fancurve::FanCurveSettings::defaultPerformance();
    // A curve is stored as the bytes of its JSON text, the same form that is decoded again further
    // down.
    const std::string encoded = custom.toJson().dump();
    defaults.setData("currentCurve", std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    auto& m = create();
    EXPECT_EQ(m.fan().currentCurve.value(), custom);
    // The right curve keeps its preset, and restoring wrote neither curve back.
    EXPECT_EQ(m.fan().currentCurveRight.value(), fancurve::FanCurveSettings::defaultBalanced());
    EXPECT_FALSE(defaults.contains("currentCurveRight"));

    m.fan().currentCurveRight.set(fancurve::FanCurveSettings::defaultSilent());
    const auto stored = defaults.data("currentCurveRight");
    ASSERT_TRUE(stored);
    EXPECT_EQ(fancurve::FanCurveSettings::fromJson(json::parse(stored->begin(), stored->end())),
              fancurve::FanCurveSettings::defaultSilent());

    m.batteryCare().chargeLimit.set(85);
    EXPECT_EQ(defaults.integer("chargeLimit"), 85);
    // No target is stored as a missing key, not as a placeholder number.
    m.batteryCare().safetyDrainTargetPercent.set(std::nullopt);
    EXPECT_FALSE(defaults.contains("safetyDrainTargetPercent"));
    m.fan().fanMode.set(FanMode::manual);
    EXPECT_EQ(defaults.string("fanMode"), "Manual Curve");
}

TEST_F(ThermalManagerSettings, FallsBackToKnownPresetsForUnknownOrMissingCurves) {
    // The order matters: a missing left curve takes the first preset, silent, while an unknown one
    // becomes balanced. With balanced in front, the two fallbacks could not be told apart.
    presets = {fancurve::FanCurveSettings::defaultSilent(), fancurve::FanCurveSettings::defaultBalanced()};
    auto custom = fancurve::FanCurveSettings::defaultPerformance();
    custom.name = "Custom";
    const std::string encoded = custom.toJson().dump();
    defaults.setData("currentCurve", std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    defaults.setData("currentCurveRight", std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
    auto& m = create();
    EXPECT_EQ(m.fan().currentCurve.value(), fancurve::FanCurveSettings::defaultBalanced());
    EXPECT_EQ(m.fan().currentCurveRight.value(), fancurve::FanCurveSettings::defaultBalanced());
    manager.reset();

    defaults.remove("currentCurve");
    defaults.setData("currentCurveRight", {'{', 'x'});  // undecodable: ignored
    auto& second = create();
    // Without a stored curve the first preset is active; the right curve's preset is known.
    EXPECT_EQ(second.fan().currentCurve.value(), fancurve::FanCurveSettings::defaultSilent());
    EXPECT_EQ(second.fan().currentCurveRight.value(), fancurve::FanCurveSettings::defaultBalanced());
}

TEST_F(ThermalManagerSettings, ReleasesTheShieldOnlyWhenTheUserTurnsTheSafetyLockOff) {
    // Starting from off shows that neither restoring an off value nor turning the lock on releases
    // the shield; it takes the change from on to off.
    defaults.setBoolean("lockOnLidOpenEnabled", false);
    auto& m = create();
    EXPECT_TRUE(keepAwake.shieldReleases.empty());
    m.sleep().lockOnLidOpenEnabled.set(true);
    EXPECT_TRUE(keepAwake.shieldReleases.empty());
    m.sleep().lockOnLidOpenEnabled.set(false);
    EXPECT_EQ(keepAwake.shieldReleases, std::vector<std::string>{"safety lock disabled"});
}

// A page observes the state objects while it is open. Once it closes its handlers are gone,
// also when the manager goes before the page does.
TEST_F(ThermalManagerSettings, PagesHearTheStateObjectsOnlyWhileOpen) {
    struct Page {
        // The handlers share ownership of the counter, so it can still be read after the page is
        // gone and a late call would touch live memory.
        Page(const Manager& m, std::shared_ptr<int> heard) {
            watches.push_back(m.sensors().cpuTemperature.subscribe([heard](const double&) { ++*heard; }));
            watches.push_back(m.batteryCare().chargeLimit.subscribe([heard](const std::int64_t&) { ++*heard; }));
        }
        // Holding the subscriptions ties the handlers to the page: destroying the vector ends
        // them.
        std::vector<base::Subscription> watches;
    };
    auto& m = start();
    auto heard = std::make_shared<int>(0);
    auto page = std::make_unique<Page>(m, heard);
    advance(std::chrono::seconds(1));
    m.batteryCare().chargeLimit.set(85);
    // One call from the temperature published by the single tick and one from the charge limit;
    // subscribing itself calls no handler.
    EXPECT_EQ(*heard, 2);

    page.reset();
    // Two more ticks and another assignment would have raised the count if a handler had survived
    // the page.
    advance(std::chrono::seconds(2));
    m.batteryCare().chargeLimit.set(90);
    EXPECT_EQ(*heard, 2);
    EXPECT_EQ(defaults.integer("chargeLimit"), 90);  // the state object's own binding stays

    auto late = std::make_unique<Page>(m, heard);
    // The order is the point: the page's subscriptions end after the state objects they were made
    // on are gone, and that must neither crash nor call a handler.
    manager.reset();
    late.reset();
    EXPECT_EQ(*heard, 2);
}

TEST_F(ThermalManagerSettings, StartUpReadsSensorsAndAsksTheDaemon) {
    machineSMC.values = {{"TPMP", 61.5}, {"F0Ac", 1800}, {"F1Ac", 2400}, {"TB0T", 31}};
    auto& m = start();
    // No time is advanced here, so the readings come from start() itself and not from a later
    // tick. Of the two fans the faster one is shown, 2400 over 1800.
    EXPECT_EQ(m.sensors().cpuTemperature.value(), 61.5);
    EXPECT_EQ(m.sensors().currentFanRPM.value(), 2400);
    EXPECT_TRUE(m.daemonConnection().daemonAvailable.value());
    // The text carries the daemon's own figures, hence 52°C beside the 61.5 read from the sensor
    // above.
    EXPECT_EQ(m.daemonConnection().daemonStatusText.value(), "CPU 52°C · Fan 1200/0 RPM · Battery 87%");
    // Ready means that the daemon's answer is in, not that it has settings: here it is true
    // although no settings exist.
    EXPECT_TRUE(m.canonicalSettings().daemonCanonicalSettingsReady());
    EXPECT_FALSE(m.canonicalSettings().daemonCanonicalSettingsExist());
    // Both reads find no file: that is one piece of news, one line.
    EXPECT_EQ(console.count("Quillmar daemon user settings file not found; no legacy user settings were pushed."), 1u);
    EXPECT_EQ(m.permissions().automationStatusText.value(), "Accessibility required first");
    EXPECT_GE(daemon.count("app_heartbeat"), 2u);  // the first beat and the start-up one
    // Once at start-up and once for the hardware profile that arrived.
    EXPECT_EQ(daemon.count("get_user_settings_state"), 2u);
}

}  // namespace
}  // namespace quillmar::testing
