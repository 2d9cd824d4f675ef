/*
 * Drives a workbench model against a simulated input runtime and checks that switches,
 * configuration, status texts, saved toggles and the journal agree. A test builds the model with
 * makeModel(), flips switches or calls the callbacks the model registered, then compares what the
 * coordinator holds for the workbench with what the runtime runs. Faults are injected through
 * input.events and must be set before the call they are meant to hit. Work posted to mainQueue,
 * lifecycleQueue or displayQueue runs when a test drains that queue, so the runUntilIdle() calls
 * and their order are part of each scenario.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::input_runtime_tests {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using json = nlohmann::json;
using utilities::input::UtilityInputRuntimeError;
using utilities::input::UtilityKeyboardCleaningState;
using Kind = UtilityInputRuntimeError::Kind;
using Details = std::map<std::string, std::string>;

// These are text keys, not the text a row shows, so a status is compared with en(key). kLost is
// expected once the runtime could not go back to its previous configuration.
constexpr std::string_view kOn = "utility.ui.f4a53b277b";
constexpr std::string_view kOff = "utility.ui.6609ccb10f";
constexpr std::string_view kLost = "utility.ui.96da052d60";
// The coordinator files both the workbench's configuration and its error handler under this key.
constexpr const char* kOwner = "utility-workbench";

// The workbench's runtime switches over the one input runtime of the simulated session.
class WorkbenchInputRuntimeTest : public testing::WorkbenchModelFixture {
protected:
    // With nothing stored this yields a JSON null, which equals no object. Calling value(key,
    // default) on that null would throw, so such a read also requires that something was saved.
    json storedToggles() { return defaults.value("utility.workbench.toggles.v1").value_or(json()); }
    // What the workbench has registered with the coordinator, and what the runtime runs.
    const utilities::input::UtilityInputRuntimeConfiguration& registered() {
        return input.parts.coordinator->configurations().at(kOwner);
    }
    const utilities::input::UtilityInputRuntimeConfiguration& running() { return input.parts.runtime->configuration(); }
    // at() throws when the feature has no status, so a comparison also proves that an entry
    // exists; marked() just answers false for a missing one. Both go through the fixture's model
    // and must not be called after model.reset().
    std::string statusOf(F id) { return model->status().value().at(id); }
    bool marked(F id) { return model->statusErrors().value().contains(id); }
};

TEST_F(WorkbenchInputRuntimeTest, ASwitchReachesTheRuntimeThroughTheWorkbenchsConfigurationAndIsSaved) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseReverse);

    EXPECT_TRUE(m.isOn(F::mouseReverse));
    EXPECT_TRUE(registered().reverseScrolling);
    EXPECT_TRUE(running().reverseScrolling) << "the merge is in force";
    EXPECT_TRUE(input.events.tapInstalled());
    EXPECT_TRUE(input.parts.coordinator->isConfigurationActive(kOwner));
    EXPECT_EQ(statusOf(F::mouseReverse), en(kOn));
    // mouseSmooth was never touched here, so its text has to come from the refresh that follows
    // another feature's switch.
    EXPECT_EQ(statusOf(F::mouseSmooth), en(kOff)) << "every runtime feature shows where it stands";
    EXPECT_EQ(storedToggles(), (json{{"mouse-reverse", true}}));
    const auto lines = journal();
    // back() on an empty container is undefined, so the test has to stop here rather than carry
    // on.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::tie(lines.back().feature, lines.back().action, lines.back().result),
              std::tie("mouse-reverse", "toggle", "verified"));
    EXPECT_EQ(lines.back().details, (Details{{"enabled", "true"}, {"operation_generation", "0"}}));

    // The second switch goes on before the first goes off, so the workbench's request becomes
    // empty only at the last call.
    m.setToggle(true, F::finderWindowSwitcher);
    m.setToggle(false, F::mouseReverse);
    m.setToggle(false, F::finderWindowSwitcher);
    EXPECT_EQ(registered(), utilities::input::UtilityInputRuntimeConfiguration{})
        << "with the last switch off, the workbench asks for nothing";
    for (const auto id : utilities::input::runtimeFeatureIDs()) EXPECT_EQ(statusOf(id), en(kOff));
    // Switching off stores an explicit false instead of removing the entry, which is why two
    // entries remain.
    EXPECT_EQ(storedToggles(), (json{{"mouse-reverse", false}, {"finder-window-switcher", false}}));
}

TEST_F(WorkbenchInputRuntimeTest, ARefusalWithThePreviousConfigurationStillInForceRestoresOnlyThatSwitch) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseNavigation);
    ASSERT_TRUE(running().mouseNavigation);

    // One refusal is used up by the attempt with mouseSmooth added; the second attempt, with
    // mouseNavigation alone, then succeeds. With two refusals the fallback would fail as well,
    // which is the case of the next test.
    input.events.refuseNextTaps(1);  // the new merge fails, the previous one comes back
    m.setToggle(true, F::mouseSmooth);

    EXPECT_FALSE(m.isOn(F::mouseSmooth));
    EXPECT_TRUE(m.isOn(F::mouseNavigation));
    EXPECT_TRUE(running().mouseNavigation);
    EXPECT_FALSE(running().smoothScrolling);
    EXPECT_TRUE(marked(F::mouseSmooth));
    EXPECT_EQ(statusOf(F::mouseSmooth), UtilityInputRuntimeError::eventTapUnavailable().what());
    EXPECT_FALSE(marked(F::mouseNavigation));
    EXPECT_EQ(storedToggles(), (json{{"mouse-navigation", true}})) << "a refused switch is not saved";
    EXPECT_EQ(std::tie(journal().back().action, journal().back().result), std::tie("toggle", "failed"));
}

TEST_F(WorkbenchInputRuntimeTest, AConfigurationThatCannotBeRestoredSwitchesEveryHookAndKeyboardLayoutOff) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseNavigation);
    m.setToggle(true, F::finderWindowSwitcher);
    // A keyboard profile that claims the Windows layout.
    utilities::input::KeyboardWorkbenchArea::KeyboardProfile claimed;
    claimed.windowsLayout = true;
    claimed.fastLanguageSwitch = true;
    claimed.macFunctionKeys = true;
    input.keyboards.saveProfiles({{"board", claimed}});
    // Starting only queues the read. The lifecycle queue has to run first and the main queue after
    // it, so that the model knows the claimed profile before the failure below.
    m.keyboards().startKeyboardProfiles();
    lifecycleQueue.runUntilIdle();  // the profiles are read there
    mainQueue.runUntilIdle();

    input.events.refuseNextTaps(2);  // neither the new merge nor the previous one starts
    m.setToggle(true, F::mouseReverse);

    // The loop also covers runtime features that were never switched on, such as mouseSmooth:
    // losing the runtime marks them all, not just the three involved here.
    for (const auto id : utilities::input::runtimeFeatureIDs()) {
        EXPECT_FALSE(m.isOn(id)) << utilities::rawValue(id);
        EXPECT_EQ(statusOf(id), en(kLost));
        EXPECT_TRUE(marked(id));
    }
    EXPECT_FALSE(m.isOn(F::keyboardWindowsLayout));
    EXPECT_EQ(statusOf(F::keyboardWindowsLayout), en(kLost));
    // at("board") throws if the profile was deleted, so the profile must survive with its claims
    // cleared.
    const auto profile = input.keyboards.loadProfiles().at("board");
    EXPECT_FALSE(profile.windowsLayout);
    EXPECT_FALSE(profile.fastLanguageSwitch);
    EXPECT_EQ(profile.macFunctionKeys, false) << "the stored profiles no longer claim a mapping";
    EXPECT_FALSE(m.keyboards().configuration().mouseNavigation);
    // The default of true makes a missing entry fail the check; only a stored false passes.
    EXPECT_EQ(storedToggles().value("mouse-navigation", true), false) << "the switches are saved off";
}

TEST_F(WorkbenchInputRuntimeTest, KeysAnotherProgramHoldsMarkOnlyTheSwitchThatNeedsThem) {
    using utilities::input::UtilityInputRuntimeController;
    auto& m = makeModel();
    // This switch needs neither of the held grabs and serves as the control: it must stay unmarked
    // at the end.
    m.setToggle(true, F::mouseReverse);
    input.events.holdGrabsElsewhere({std::string(UtilityInputRuntimeController::windowSwitcherKeysTakenText),
                                     std::string(UtilityInputRuntimeController::navigationButtonsTakenText)});
    m.setToggle(true, F::finderWindowSwitcher);
    m.setToggle(true, F::mouseNavigation);
    mainQueue.runUntilIdle();

    // A held shortcut is not handled like a refused tap: the configuration stays in force and only
    // the feature's row carries the failure.
    EXPECT_TRUE(running().windowSwitcher) << "the rest of the runtime runs";
    EXPECT_TRUE(marked(F::finderWindowSwitcher));
    EXPECT_EQ(statusOf(F::finderWindowSwitcher), "Another program already uses the window switcher's shortcut.");
    EXPECT_TRUE(marked(F::mouseNavigation));
    EXPECT_EQ(statusOf(F::mouseNavigation), "Another program already uses the mouse's back and forward buttons.");
    EXPECT_FALSE(marked(F::mouseReverse));
    EXPECT_EQ(statusOf(F::mouseReverse), en(kOn));
}

TEST_F(WorkbenchInputRuntimeTest, WithoutInputAccessASwitchStaysOffAndSaysWhy) {
    auto& m = makeModel();
    input.events.setTrusted(false);
    m.setToggle(true, F::mouseReverse);
    EXPECT_FALSE(m.isOn(F::mouseReverse));
    EXPECT_FALSE(running().reverseScrolling);
    const auto shown = statusOf(F::mouseReverse);
    // Two texts are accepted: the missing permission itself, or the lost runtime's text if going
    // back to the previous configuration failed too.
    EXPECT_TRUE(shown == UtilityInputRuntimeError::accessibilityPermissionRequired().what() || shown == en(kLost))
        << shown;
    EXPECT_TRUE(marked(F::mouseReverse));
}

TEST_F(WorkbenchInputRuntimeTest, TheRuntimesFailuresReachTheFeaturesTheyConcern) {
    auto& m = makeModel();
    // With exactly one switch on, a failure of the hook itself has exactly one feature to mark
    // further down.
    m.setToggle(true, F::mouseSmooth);
    const auto handler = input.parts.coordinator->errorHandlers.at(kOwner);

    struct Case {
        UtilityInputRuntimeError error;
        F marks;
        std::string shown;  // in the window's language (English here)
    };
    for (const auto& c : {Case{UtilityInputRuntimeError::inputSourceSelectionFailed(), F::keyboardFastLanguage,
                               "The system did not confirm the requested input source."},
                          Case{UtilityInputRuntimeError::windowNotFound(), F::finderWindowSwitcher,
                               "The selected window is no longer available."},
                          Case{UtilityInputRuntimeError::accessibilityOperationFailed(), F::finderWindowSwitcher,
                               "The system did not confirm the requested window action."},
                          Case{UtilityInputRuntimeError::finderWindowSizeFailed(), F::finderRememberSize,
                               "The Finder window size could not be applied."}}) {
        handler(c.error);
        // Comparing the whole map, not one entry, proves that no other feature was marked.
        EXPECT_EQ(m.statusErrors().value(), (UtilityWorkbenchModel::TextMap{{c.marks, c.shown}}))
            << c.error.what() << ": that feature only";
        // Setting a plain status drops the error mark. Without it the windowNotFound case would
        // still find the keyboardFastLanguage mark of the case before and the map would hold two
        // entries.
        m.setStatus(c.marks, "cleared");
    }

    // In the Korean window the same failure reads in Korean.
    language = "ko";
    // The same handler object now answers in Korean, so the language is looked up when the failure
    // arrives, not when the handler is registered.
    handler(UtilityInputRuntimeError::inputSourceSelectionFailed());
    EXPECT_EQ(m.statusErrors().value().at(F::keyboardFastLanguage),
              "시스템이 요청한 입력 소스를 확인해 주지 않았습니다.");
    m.setStatus(F::keyboardFastLanguage, "cleared");
    language = "en";

    // The hook itself failing marks the features that are on, and only those.
    handler(UtilityInputRuntimeError::unsupported("No hook here."));
    EXPECT_EQ(m.statusErrors().value(), (UtilityWorkbenchModel::TextMap{{F::mouseSmooth, "No hook here."}}));
    EXPECT_TRUE(m.isOn(F::mouseSmooth)) << "marking changes no switch";

    // The runtime stopped because it could not go back: no switch may claim a hook.
    handler(UtilityInputRuntimeError::configurationRestoreFailed());
    EXPECT_FALSE(m.isOn(F::mouseSmooth));
    EXPECT_EQ(statusOf(F::mouseSmooth), en(kLost));
}

TEST_F(WorkbenchInputRuntimeTest, TheLockoutsStatesShowOnTheCleaningRowAndItsEndReappliesTheSwitches) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseNavigation);
    const auto wall = clock.now();
    auto& report = input.parts.runtime->onCleaningStateChanged;
    // Calling an empty std::function throws, so the test stops here if no listener was set.
    ASSERT_TRUE(report) << "the workbench listens to the lockout";

    report(UtilityKeyboardCleaningState::preparing(wall));
    EXPECT_EQ(m.keyboards().cleaningState().value().phase, UtilityKeyboardCleaningState::Phase::idle)
        << "told on a later turn of the main queue";
    mainQueue.runUntilIdle();
    EXPECT_EQ(m.keyboards().cleaningState().value(), UtilityKeyboardCleaningState::preparing(wall));
    EXPECT_EQ(statusOf(F::keyboardClean), en("utility.ui.41a1f75053"));

    input.events.refuseNextTaps(2);  // a re-application now would fail and switch everything off
    report(UtilityKeyboardCleaningState::active(wall));
    mainQueue.runUntilIdle();
    EXPECT_EQ(statusOf(F::keyboardClean), en("utility.ui.395da8b879"));
    EXPECT_TRUE(m.isOn(F::mouseNavigation)) << "going active re-applies nothing";

    // The two refusals were not used up by going active. They are withdrawn because the idle
    // report does re-apply the switches, and that has to succeed.
    input.events.refuseNextTaps(0);
    report(UtilityKeyboardCleaningState::idle());
    mainQueue.runUntilIdle();
    EXPECT_EQ(statusOf(F::keyboardClean), en("utility.ui.5420613720"));
    EXPECT_FALSE(registered().keyboardCleaning);
    EXPECT_TRUE(registered().mouseNavigation) << "the switches are handed to the runtime again";
    EXPECT_EQ(statusOf(F::mouseNavigation), en(kOn));
}

TEST_F(WorkbenchInputRuntimeTest, AChangeOfTheScreenArrangementReadsTheDisplaysAgain) {
    makeModel();
    // Building the model may leave display work queued. Draining both queues gives a baseline of
    // 0, so the single pending read further down can only come from the notice.
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    ASSERT_EQ(displayQueue.pendingCount(), 0u);
    displays.notices.post(utilities::displays::UtilityDisplayNotices::Kind::screenParameters);
    EXPECT_EQ(displayQueue.pendingCount(), 0u) << "on a later turn of the main queue";
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 1u) << "the displays are being read";

    // Work already queued is drained after the model is gone, so a pending read at the end could
    // only come from the second notice.
    model.reset();
    displayQueue.runUntilIdle();
    mainQueue.runUntilIdle();
    displays.notices.post(utilities::displays::UtilityDisplayNotices::Kind::screenParameters);
    mainQueue.runUntilIdle();
    EXPECT_EQ(displayQueue.pendingCount(), 0u) << "the model that went no longer listens";
}

TEST_F(WorkbenchInputRuntimeTest, CallbacksArrivingAfterTheModelWentChangeNothing) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseReverse);
    // Both callbacks are copied, not referenced, so that they can still be called whatever happens
    // to the registered ones when the model goes.
    auto report = input.parts.runtime->onCleaningStateChanged;
    auto handler = input.parts.coordinator->errorHandlers.at(kOwner);
    // This report is queued while the model lives and runs after it is gone; the two handler calls
    // below cover the other case, a call made after the model went.
    report(UtilityKeyboardCleaningState::idle());
    const auto toggles = storedToggles();
    model.reset();
    // Counted after the reset, so anything written while the model goes away is not mistaken for a
    // late callback's work.
    const auto lines = journal().size();
    mainQueue.runUntilIdle();
    handler(UtilityInputRuntimeError::eventTapUnavailable());
    handler(UtilityInputRuntimeError::configurationRestoreFailed());
    mainQueue.runUntilIdle();
    // Alive, the model would switch its switches off for the lost runtime and store them so.
    EXPECT_EQ(storedToggles(), toggles) << "nothing reached a model that is gone";
    EXPECT_EQ(journal().size(), lines);
}

// The lockout is started through the workbench's share of the runtime; a start the runtime
// refuses does not leave the cleaning flag in the configuration, so no later registration of
// the switches locks the keyboard.
TEST_F(WorkbenchInputRuntimeTest, KeyboardCleaningStartsThroughTheRuntimeAndAFailedStartLeavesNoFlag) {
    auto& m = makeModel();
    UtilityWorkbenchFeature clean{};
    clean.id = F::keyboardClean;
    EXPECT_TRUE(m.drivesFeature(F::keyboardClean));

    // This refusal stays in force until it is lifted, unlike refuseNextTaps(), which covers a
    // given number of attempts.
    input.events.setTapRefused(true);
    m.perform(clean);
    EXPECT_TRUE(marked(F::keyboardClean));
    EXPECT_FALSE(m.keyboards().configuration().keyboardCleaning);
    EXPECT_EQ(std::tie(journal().back().feature, journal().back().action, journal().back().result),
              std::tie("keyboard-clean", "operation", "failed"));

    input.events.setTapRefused(false);
    // Any switch would do: it forces a new merge, which would carry a leftover cleaning flag into
    // the running configuration.
    m.setToggle(true, F::mouseNavigation);
    ASSERT_TRUE(running().mouseNavigation);
    EXPECT_FALSE(running().keyboardCleaning) << "the failed start is not carried into the next merge";

    // The same request now succeeds, which clears the earlier mark and puts the flag into the
    // workbench's registered configuration.
    m.perform(clean);
    EXPECT_FALSE(marked(F::keyboardClean));
    EXPECT_EQ(statusOf(F::keyboardClean), "utility.ui.a35341776a");
    EXPECT_TRUE(registered().keyboardCleaning);
}

}  // namespace
}  // namespace quillmar::workbench::input_runtime_tests
