/*
 * Drives the fan page model against a fake daemon and checks the requests the daemon received, the
 * manager's fan state, and what the page or the per-app sheet shows. An action travels from the
 * page through the sender and the client to the daemon, and the answer decides whether the new
 * curve takes hold. The work sits on queues with a hand-driven clock, so a test has to call
 * settle() or advance() before it looks at results. Answers set with daemon.reply() must be in
 * place before the action they are meant for.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Quillmar/FanCurve/FanFeatureCatalogue.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanPresetStore.h"
#include "Quillmar/FanCurve/SmartAppPresetSheetModel.h"
#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"
#include "tests/Quillmar/ControlCore/ThermalManagerFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::FanMode;
using nlohmann::json;
using Catalogue = fanpage::FanFeatureCatalogue;

// The request that sets one curve of `points` on both fans.
json unifiedFanConfig(const char* mode, const json& points, const char* presetName, bool smartAppPreset) {
    // Requests are compared with this as whole objects, so a missing field, an extra one or a
    // different value fails the test; key order plays no part.
    return {{"cmd", "set_fan_config"},
            {"mode", mode},
            {"unified", true},
            {"left_points", points},
            {"right_points", points},
            {"preset_name", presetName},
            {"smart_app_preset", smartAppPreset}};
}

// The page on the real central state object, which talks to a fake daemon over the socket.
class FanPageWire : public ThermalManagerFixture {
protected:
    // The order matters: start() comes first because the sender and the page are built from the
    // dereferenced manager, client, capabilities and localizer, and the sender comes before the
    // page that takes it.
    void SetUp() override {
        ThermalManagerFixture::SetUp();
        // The first two templates nest: a refused curve_silent gives "Could not apply
        // curve_silent", which then fills the first %s of "%s: %s", with the daemon's message in
        // the second.
        texts = {{"fan.status.apply_failure_named", "Could not apply %s"},
                 {"fan.status.daemon_answer", "%s: %s"},
                 {"fan.smart_app.save_success", "Saved %s"},
                 {"fan.smart_app.save_failure", "Not saved"},
                 {"fan.status.not_in_force", "Not applied: the fans did not take it."}};
        start();
        // Drops what start-up sent, so that the exact request counts in the tests cover the page's
        // own actions only.
        daemon.forget();
        sender = std::make_unique<fanpage::ThermalManagerFanConfigurationSender>(*manager, *client, clock);
        page = std::make_unique<fanpage::FanPageModel>(fanpage::FanPageModel::Environment{
            .mainQueue = mainQueue,
            .presetQueue = presetQueue,
            .fan = manager->fan(),
            .capabilities = *capabilities,
            .selectedLanguage = manager->preferences().selectedLanguage,
            .localizer = *localizer,
            .sender = *sender,
            .presetStore = store,
            .cpuTemperature = manager->sensors().cpuTemperature,
        });
    }
    void TearDown() override {
        // The page works on the manager's fan state and the sender, so it goes before the base
        // fixture takes its own parts down.
        page.reset();
        ThermalManagerFixture::TearDown();
    }

    platform::ManualQueue presetQueue{"presets", clock};
    platform::InMemoryDefaultsStore legacyDefaults;
    fanpage::FanPresetStore store{{dir / "presets/presets.json", legacyDefaults, clock, console.console()}};
    std::unique_ptr<fanpage::ThermalManagerFanConfigurationSender> sender;
    std::unique_ptr<fanpage::FanPageModel> page;
};

TEST_F(FanPageWire, SendsOneSetFanConfigOffTheMainQueue) {
    manager->fan().currentCurve.set(fancurve::FanCurveSettings::defaultBalanced());
    page->selectOperatingMode(Catalogue::kMacOSDefault);
    mainQueue.runUntilIdle();
    EXPECT_EQ(daemon.count("set_fan_config"), 0u);  // the exchange waits for the daemon queue
    settle();

    const auto requests = daemon.requests("set_fan_config");
    ASSERT_EQ(requests.size(), 1u);
    const json balanced = json::array({{{"temp", 0.0}, {"fan", 0.0}},
                                       {{"temp", 45.0}, {"fan", 35.0}},
                                       {{"temp", 60.0}, {"fan", 55.0}},
                                       {{"temp", 78.0}, {"fan", 78.0}},
                                       {{"temp", 100.0}, {"fan", 100.0}}});
    EXPECT_EQ(requests[0], unifiedFanConfig("auto", balanced, "macos_default", false));
    EXPECT_EQ(page->applyStatus().color, fanpage::FanColorToken::green);
}

TEST_F(FanPageWire, ARefusalLeavesTheManagerOnWhatItRanBefore) {
    page->applyPreset(Catalogue::kPerformance);
    settle();
    // Without a first curve in force, the later checks could not tell a refusal that keeps the old
    // curve from an apply that never worked.
    ASSERT_EQ(manager->fan().currentCurve.value().name, "curve_performance");

    daemon.reply("set_fan_config", {{"status", "error"}, {"message", "runtime owned by the debug app"}});
    page->applyPreset(Catalogue::kSilent);
    settle();
    // The last check shows that the request for curve_silent did go out, so manager and page stay
    // on Performance because of the answer, not because nothing was sent.
    EXPECT_EQ(manager->fan().currentCurve.value().name, "curve_performance");
    EXPECT_EQ(manager->fan().fanMode.value(), FanMode::manual);
    EXPECT_EQ(page->selectedPreset(), Catalogue::kPerformance);
    EXPECT_EQ(page->applyStatus().text, "Could not apply curve_silent: runtime owned by the debug app");
    EXPECT_EQ(daemon.requests("set_fan_config").back()["preset_name"], "curve_silent");
}

// The daemon stores a curve and answers "ok", but the fans' mode keys refuse the write: its
// decisions say so, and the page shows the curve as not applied until they say otherwise.
TEST_F(FanPageWire, ACurveTheFansDidNotTakeNeverLooksApplied) {
    // Gives two events with the newer one first, 14:02:11 before 14:02:10. Only the newer takes
    // `result`; the older is a success throughout, so the test fails if the page lets that older
    // success count.
    const auto decision = [](const std::string& result) {
        return json{{"status", "ok"},
                    {"events",
                     {{{"policy_id", "fan.curve"},
                       {"action", "apply_fan_targets"},
                       {"result_state", result},
                       {"summary", "applied the fan curve policy"},
                       {"trigger", "policy_tick"},
                       {"created_at", "2026-12-15T14:02:11Z"}},
                      {{"policy_id", "fan.curve"},
                       {"action", "apply_fan_targets"},
                       {"result_state", "success"},
                       {"created_at", "2026-12-15T14:02:10Z"}}}}};
    };
    daemon.reply("get_evidence_events", decision("partial"));
    page->pageAppeared();
    page->applyPreset(Catalogue::kPerformance);
    settle();
    EXPECT_EQ(daemon.requests("get_evidence_events").back()["policy_prefix"], "fan.");
    EXPECT_EQ(daemon.requests("get_evidence_events").back()["limit"], 1);
    EXPECT_EQ(page->hardwareRefusal(), "apply_fan_targets: partial");
    // In the user's words only: the daemon's code stays in its log.
    EXPECT_EQ(page->shownStatus(),
              (fanpage::FanPageStatus{"Not applied: the fans did not take it.", fanpage::FanColorToken::red}));
    // The fan state every page reads holds the same verdict.
    EXPECT_TRUE(manager->fan().curveVerdict.value().refused());

    // The fans follow again: the next refresh clears it, and the outcome of the apply shows.
    daemon.reply("get_evidence_events", decision("success"));
    // The changed answer reaches the page only when it asks again, so the clock moves by one full
    // interval.
    advance(fanpage::FanPageModel::kRefreshInterval);
    EXPECT_EQ(page->hardwareRefusal(), "");
    EXPECT_EQ(page->shownStatus().color, fanpage::FanColorToken::green);
    page->pageDisappeared();
}

// The per-app presets sheet sends the preset the user chose for the first rule, through the
// manager, and says it was saved only once the daemon took it.
TEST_F(FanPageWire, ThePerAppRuleSendsTheChosenPresetAndReportsTheDaemonsAnswer) {
    // The sheet knows no page: it hands over a rule id and a callback, and learns the outcome when
    // that callback is run with the daemon's answer.
    fanpage::SmartAppPresetSheetModel sheet(*localizer, "en", [this](std::int64_t id, auto answered) {
        return page->applySmartAppRule(id, std::move(answered));
    });
    sheet.setSelectedPreset("Silent");
    // The restore preset stays out of the request: the whole-object comparison below has no field
    // for it.
    sheet.setRestorePreset("Auto");
    sheet.saveRule();
    // Checked before settle(), while the daemon has not yet answered; the flag has to drop after a
    // failure too, as the second save shows.
    EXPECT_TRUE(sheet.isSaving());
    settle();

    const auto requests = daemon.requests("set_fan_config");
    ASSERT_EQ(requests.size(), 1u);
    const json silent = json::array({{{"temp", 0.0}, {"fan", 0.0}},
                                     {{"temp", 50.0}, {"fan", 0.0}},
                                     {{"temp", 65.0}, {"fan", 18.0}},
                                     {{"temp", 82.0}, {"fan", 42.0}},
                                     {{"temp", 100.0}, {"fan", 100.0}}});
    EXPECT_EQ(requests[0], unifiedFanConfig("manual", silent, "curve_silent", true));
    EXPECT_EQ(sheet.status(), (fanpage::FanPageStatus{"Saved Silent", fanpage::FanColorToken::green}));
    EXPECT_FALSE(manager->fan().smartAppPresetEnabled.value()) << "the flag went with that request only";
    EXPECT_EQ(manager->fan().currentCurve.value().name, "curve_silent");
    EXPECT_EQ(page->selectedPreset(), Catalogue::kSilent);

    // The daemon's message "refused" does not reach the sheet, whose failure text is a fixed one;
    // the page, by contrast, appends the message to its own text.
    daemon.reply("set_fan_config", {{"status", "error"}, {"message", "refused"}});
    sheet.setSelectedPreset("Performance");
    sheet.saveRule();
    settle();
    EXPECT_EQ(sheet.status(), (fanpage::FanPageStatus{"Not saved", fanpage::FanColorToken::red}));
    EXPECT_FALSE(sheet.isSaving());
    EXPECT_EQ(daemon.requests("set_fan_config").back()["preset_name"], "curve_performance");
    EXPECT_EQ(manager->fan().currentCurve.value().name, "curve_silent") << "the manager holds what the fans run";
    EXPECT_FALSE(manager->fan().smartAppPresetEnabled.value());
}

// A per-app save does not make the flag stick: every later apply of the page sends the
// manager's own flag, whichever way it stands.
TEST_F(FanPageWire, AfterAPerAppSaveThePagesAppliesSendTheManagersOwnFlag) {
    fanpage::SmartAppPresetSheetModel sheet(*localizer, "en", [this](std::int64_t id, auto answered) {
        return page->applySmartAppRule(id, std::move(answered));
    });
    // With false alone, an apply that sent a constant false would pass; true rules that out, and
    // false rules out the sheet's true leaking into later requests.
    for (const bool managersFlag : {false, true}) {
        manager->fan().smartAppPresetEnabled.set(managersFlag);
        // Empties the record for each round, which makes the indexes fixed: 0 is the sheet's save,
        // 1 the balanced preset, 2 the system default.
        daemon.forget();
        sheet.saveRule();
        settle();
        ASSERT_EQ(daemon.count("set_fan_config"), 1u);
        EXPECT_EQ(daemon.requests("set_fan_config")[0]["smart_app_preset"], true);

        page->applyPreset(Catalogue::kBalanced);
        settle();
        page->selectOperatingMode(Catalogue::kMacOSDefault);
        settle();
        const auto requests = daemon.requests("set_fan_config");
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1]["smart_app_preset"], managersFlag) << "the balanced preset";
        EXPECT_EQ(requests[2]["smart_app_preset"], managersFlag) << "the system's default";
        EXPECT_EQ(requests[2]["mode"], "auto");
        EXPECT_EQ(manager->fan().smartAppPresetEnabled.value(), managersFlag);
    }
}

}  // namespace
}  // namespace quillmar::testing
