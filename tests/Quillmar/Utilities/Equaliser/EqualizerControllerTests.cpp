// The equaliser controller over a scripted engine, its queues run by hand: switching on and
// off with the runtime access, presets and their storage across restarts, the default output
// it follows, sleep and wake, the indicator window, and the curve and preset operations.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Quillmar/Utilities/Equaliser/EqualizerControllerFixture.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using utilities::equaliser::EqualizerSavedState;
using utilities::equaliser::loadSavedState;

class EqualizerControllerTest : public ::testing::Test, public EqualizerControllerFixture {
protected:
    // Switched on and running on the speakers.
    Controller& running() {
        auto& made = make();
        made.setEnabled(true);
        drain();
        EXPECT_TRUE(state().running);
        return made;
    }
    EqualizerSavedState stored() const {
        return loadSavedState(*defaults.data(std::string(EqualizerSavedState::defaultsKey))).value();
    }
};

TEST_F(EqualizerControllerTest, TheSavedChoiceWaitsForRuntimeAccessAndADevice) {
    auto& equaliser = make(false);
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().currentDeviceUID, "speakers") << "the first poll adopts the default output";
    EXPECT_EQ(state().currentDeviceName, "Built-in Speakers");
    equaliser.setEnabled(true);
    drain();
    EXPECT_FALSE(state().enabled) << "refused without runtime access";
    EXPECT_TRUE(engine.starts.empty());

    // The user had it on last time.
    EqualizerSavedState saved;
    saved.enabled = true;
    defaults.setData(std::string(EqualizerSavedState::defaultsKey), utilities::equaliser::encodeSavedState(saved));
    auto& again = make(false);
    EXPECT_FALSE(state().enabled);
    again.setRuntimeAccess(true);
    EXPECT_TRUE(state().enabled);
    EXPECT_TRUE(state().busy);
    EXPECT_EQ(state().status, text("utility.ui.fd34aa18d0"));
    drain();
    EXPECT_EQ(engine.starts, (std::vector<std::string>{"speakers"}));
    EXPECT_TRUE(state().running);
    EXPECT_EQ(state().status, text("utility.ui.70440edd08"));

    again.setRuntimeAccess(false);
    drain();
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().enabled);
    EXPECT_EQ(stored().enabled, true) << "the utilities going off is not the user switching off";
}

TEST_F(EqualizerControllerTest, TheCurveGoesToTheEngineBeforeItStarts) {
    auto& equaliser = make();
    equaliser.selectPreset("voice");
    equaliser.setOutputGain(-6);
    equaliser.setEnabled(true);
    drain();
    EXPECT_EQ(engine.appliedAtStart.at(5), 3);
    EXPECT_EQ(engine.outputGain, -6);
    equaliser.setBand(9, 2.5f);
    drain();
    EXPECT_EQ(engine.bands.at(9), 2.5f);
}

TEST_F(EqualizerControllerTest, OnlyTheLastOfTwoQuickSwitchesCounts) {
    auto& equaliser = make();
    equaliser.setEnabled(true);
    equaliser.setEnabled(false);
    drain();
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().enabled);
    EXPECT_FALSE(state().busy);
    EXPECT_EQ(state().status, text("utility.ui.6609ccb10f"));
}

TEST_F(EqualizerControllerTest, AFailedStartShowsTheEngineTextAndKeepsTheSavedChoice) {
    auto& equaliser = make();
    engine.startFailure = "Unsupported output sample rate (OSStatus 0)";
    equaliser.setEnabled(true);
    drain();
    EXPECT_FALSE(state().enabled);
    EXPECT_FALSE(state().running);
    EXPECT_EQ(state().error, "Unsupported output sample rate (OSStatus 0)");
    EXPECT_EQ(stored().enabled, true);

    // Switching on again clears the error; an empty engine text falls back to the app's own.
    engine.startFailure = "";
    equaliser.setEnabled(true);
    EXPECT_EQ(state().error, std::nullopt);
    drain();
    EXPECT_EQ(state().error, text("utility.ui.6533c98944"));
}

TEST_F(EqualizerControllerTest, PresetsSelectionsAndDeviceMemorySurviveARestart) {
    auto& equaliser = running();
    equaliser.selectPreset("bass");
    equaliser.setBand(9, -3);
    ASSERT_TRUE(equaliser.savePreset("  Late night  "));
    const std::string mine = state().selectedPresetID;
    equaliser.setBypass(true);

    // Another output with its own curve.
    engine.output = {"usb", "USB Interface"};
    engine.stopOnItsOwn("Output device or audio format changed. EQ stopped.");
    poll();
    EXPECT_EQ(state().currentDeviceUID, "usb");
    EXPECT_EQ(state().selectedPresetID, "flat") << "a device without an entry starts flat";
    equaliser.selectPreset("soft");
    drain();

    auto& restarted = make();
    EXPECT_EQ(state().presets.size(), 5u);
    EXPECT_EQ(state().presets.back().name, "Late night");
    EXPECT_EQ(state().selectedPresetID, "soft") << "the last selection";
    EXPECT_FALSE(state().bypass) << "comparison is not remembered";
    EXPECT_TRUE(state().enabled);
    EXPECT_EQ(engine.starts.back(), "usb");

    engine.output = {"speakers", "Built-in Speakers"};
    engine.stopOnItsOwn("Output device or audio format changed. EQ stopped.");
    poll();
    EXPECT_EQ(state().selectedPresetID, mine) << "the speakers' remembered selection";
    EXPECT_EQ(state().gains[9], -3);
    EXPECT_FALSE(state().hasUnsavedChanges());
    EXPECT_TRUE(state().running);
    EXPECT_EQ(engine.starts.back(), "speakers");

    // With device memory off, the curve stays when the output changes.
    restarted.setRememberDevice(false);
    engine.output = {"usb", "USB Interface"};
    engine.stopOnItsOwn("Output device or audio format changed. EQ stopped.");
    poll();
    EXPECT_EQ(state().selectedPresetID, mine);
    EXPECT_FALSE(stored().rememberDevice);
}

TEST_F(EqualizerControllerTest, AStopWithoutADeviceChangeSwitchesOffWithTheReason) {
    running();
    engine.stopOnItsOwn("Unexpected audio buffer format. EQ stopped.");
    poll();
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().enabled);
    EXPECT_EQ(state().error, "Unexpected audio buffer format. EQ stopped.");
    EXPECT_EQ(state().status, text("utility.ui.6609ccb10f"));
    EXPECT_EQ(stored().enabled, true);
}

// The output changed under the engine while the system's default still names the same device
// (the session manager has not moved it yet): the equaliser starts again, and follows the
// default from there; only a second such stop on the same output in quick succession switches
// it off, with the reason.
TEST_F(EqualizerControllerTest, AnOutputChangeOnTheSameDeviceStartsAgainInsteadOfSwitchingOff) {
    running();
    const std::string changed(utilities::equaliser::EqualizerEngine::kOutputChangedError);
    engine.stopOnItsOwn(changed);
    poll();
    drain();
    EXPECT_TRUE(state().enabled);
    EXPECT_TRUE(state().running);
    EXPECT_EQ(state().error, std::nullopt);
    EXPECT_EQ(engine.starts, (std::vector<std::string>{"speakers", "speakers"}));

    // Once more long after: started again too.
    wait(Controller::followWindow);
    engine.stopOnItsOwn(changed);
    poll();
    drain();
    EXPECT_TRUE(state().running);
    EXPECT_EQ(engine.starts.size(), 3u);

    // And again at once: the device keeps changing under it, so it stays off and says why.
    engine.stopOnItsOwn(changed);
    poll();
    drain();
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().enabled);
    EXPECT_EQ(state().error, changed);
    EXPECT_EQ(engine.starts.size(), 3u);
    EXPECT_EQ(stored().enabled, true);
}

// The output changes under the engine right after it started, before the controller looked: the
// switch just turned on stays on and the equaliser starts again, as when a poll finds the stop;
// only a second such stop at once switches it off, with the reason.
TEST_F(EqualizerControllerTest, AnOutputChangeRightAfterTheStartStartsAgainInsteadOfSwitchingOff) {
    auto& equaliser = make();
    const std::string changed(utilities::equaliser::EqualizerEngine::kOutputChangedError);
    engine.afterStart = [&] { engine.stopOnItsOwn(changed); };
    equaliser.setEnabled(true);
    drain();
    EXPECT_TRUE(state().enabled);
    EXPECT_TRUE(state().running);
    EXPECT_EQ(state().error, std::nullopt);
    EXPECT_EQ(engine.starts, (std::vector<std::string>{"speakers", "speakers"}));

    equaliser.setEnabled(false);
    drain();
    wait(Controller::followWindow);
    engine.afterStart = [&] {
        engine.stopOnItsOwn(changed);
        engine.afterStart = [&] { engine.stopOnItsOwn(changed); };
    };
    equaliser.setEnabled(true);
    drain();
    EXPECT_FALSE(state().running);
    EXPECT_FALSE(state().enabled);
    EXPECT_EQ(state().error, changed);
    EXPECT_EQ(engine.starts.size(), 4u);
}

// The engine stops on its own just after a poll read the output it played to, while the default
// moves to another output: the poll must not pair that old output with "not running" and take it
// for a stop on the same device (which switches off, whatever the reason). The equaliser stays
// on and moves to the new default.
TEST_F(EqualizerControllerTest, AStopBetweenTheOutputAndTheRunningStateIsFollowedNotSwitchedOff) {
    running();
    engine.afterDefaultOutput = [&] {
        engine.output = {"usb", "USB Interface"};
        engine.stopOnItsOwn("Unexpected audio buffer format. EQ stopped.");
    };
    poll();
    drain();
    poll();
    drain();
    EXPECT_TRUE(state().enabled);
    EXPECT_EQ(state().error, std::nullopt);
    EXPECT_EQ(state().currentDeviceUID, "usb");
    EXPECT_TRUE(state().running);
    EXPECT_EQ(engine.starts.back(), "usb");
}

// Off, the card follows the output the user picks (and starts nothing); on, a change of output
// restarts the equaliser there.
TEST_F(EqualizerControllerTest, OnOrOffTheCardFollowsTheCurrentOutput) {
    auto& equaliser = make();
    EXPECT_EQ(state().currentDeviceUID, "speakers");
    engine.output = {"usb", "USB Interface"};
    poll();
    EXPECT_EQ(state().currentDeviceUID, "usb");
    EXPECT_EQ(state().currentDeviceName, "USB Interface");
    EXPECT_EQ(state().status, text("utility.ui.6609ccb10f"));
    EXPECT_TRUE(engine.starts.empty());

    engine.output = {"speakers", "Built-in Speakers"};
    equaliser.setEnabled(true);
    drain();
    ASSERT_TRUE(state().running);
    engine.output = {"usb", "USB Interface"};
    engine.stopOnItsOwn("Output device or audio format changed. EQ stopped.");
    poll();
    EXPECT_EQ(state().currentDeviceUID, "usb");
    EXPECT_TRUE(state().running);
}

// Off and out of sight, the output is not followed: nothing wakes four times a second for a
// card nobody sees. The card shown again reads it at once; an equaliser switched on follows it
// whether the card is shown or not.
TEST_F(EqualizerControllerTest, OffAndOutOfSightNothingIsPolled) {
    auto& equaliser = make();
    equaliser.setWatched(false);
    drain();
    engine.output = {"usb", "USB Interface"};
    wait(std::chrono::seconds(2));
    EXPECT_EQ(state().currentDeviceUID, "speakers") << "polled while off and unseen";

    equaliser.setWatched(true);
    drain();
    EXPECT_EQ(state().currentDeviceUID, "usb");

    equaliser.setEnabled(true);
    drain();
    ASSERT_TRUE(state().running);
    equaliser.setWatched(false);
    engine.output = {"speakers", "Built-in Speakers"};
    engine.stopOnItsOwn("Output device or audio format changed. EQ stopped.");
    poll();
    EXPECT_EQ(state().currentDeviceUID, "speakers") << "an equaliser that is on follows its output";
}

// The sound server goes away under a running equaliser: the card says it reconnects (no start
// failure, no cleanup error), the switch stays on, and once the server is back the equaliser
// starts again on the output it finds.
TEST_F(EqualizerControllerTest, WhileTheSoundServerIsAwayTheCardSaysItReconnects) {
    running();
    engine.unsupported = "PipeWire is not reachable: Connection refused";
    engine.output = {};
    engine.cleanupFails = true;
    engine.stopOnItsOwn("Audio cleanup is incomplete. Original audio recovery is not verified.");
    poll();
    EXPECT_FALSE(state().running);
    EXPECT_TRUE(state().enabled);
    EXPECT_TRUE(state().supported);
    EXPECT_EQ(state().status, text("utility.ui.acdb1c56e2"));
    EXPECT_EQ(state().currentDeviceName, text("utility.ui.0b576e05ee"));
    EXPECT_EQ(state().error, std::nullopt);
    wait(2s);
    EXPECT_EQ(engine.starts.size(), 1u) << "nothing starts while the server is away";

    engine.unsupported.reset();
    engine.cleanupFails = false;
    engine.output = {"speakers", "Built-in Speakers"};
    poll();
    EXPECT_TRUE(state().running);
    EXPECT_EQ(engine.starts.size(), 2u);
    EXPECT_EQ(state().status, text("utility.ui.70440edd08"));
    EXPECT_EQ(state().currentDeviceName, "Built-in Speakers");
    EXPECT_EQ(state().error, std::nullopt);
}

TEST_F(EqualizerControllerTest, NoOutputDeviceMeansNothingStarts) {
    engine.output = {};
    auto& equaliser = make();
    equaliser.setEnabled(true);
    drain();
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(state().currentDeviceName, text("utility.ui.fbc808dc8c"));
    EXPECT_EQ(state().status, text("utility.ui.fbc808dc8c"));
    engine.output = {"speakers", "Built-in Speakers"};
    poll();
    EXPECT_EQ(engine.starts, (std::vector<std::string>{"speakers"}));
}

TEST_F(EqualizerControllerTest, SleepStopsTheRouteAndWakeBringsItBack) {
    running();
    sleep.announce(true);
    drain();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(state().running);
    EXPECT_TRUE(state().enabled) << "sleep is not the user switching off";
    EXPECT_EQ(state().status, text("utility.ui.f9840440ac"));
    poll();
    EXPECT_EQ(engine.starts.size(), 1u) << "nothing starts while asleep";

    sleep.announce(false);
    drain();
    EXPECT_TRUE(state().running);
    EXPECT_EQ(engine.starts.size(), 2u);
    EXPECT_EQ(state().status, text("utility.ui.70440edd08"));

    // Switched off before the sleep: the wake starts nothing.
    controller->setEnabled(false);
    drain();
    sleep.announce(true);
    sleep.announce(false);
    wait(1s);
    EXPECT_EQ(engine.starts.size(), 2u);
}

TEST_F(EqualizerControllerTest, AClipShortlyAfterAChangeLightsTheIndicatorForTwoSeconds) {
    auto& equaliser = running();
    equaliser.setBand(0, 12);
    drain();
    engine.clipped = 40;
    engine.overload = 0b101;
    poll();
    EXPECT_TRUE(state().clipping);
    EXPECT_EQ(state().overloadBands, (std::set<int>{0, 2}));
    wait(1s);
    EXPECT_TRUE(state().clipping);
    wait(1s);
    EXPECT_FALSE(state().clipping) << "shown until two seconds after the first";
    EXPECT_TRUE(state().overloadBands.empty());

    // Three seconds after the last change a clip is not the change's doing.
    equaliser.setBand(1, 12);
    drain();
    wait(3s);
    engine.clipped = 80;
    engine.overload = 0b1;
    poll();
    EXPECT_FALSE(state().clipping);
    EXPECT_TRUE(state().overloadBands.empty());
}

TEST_F(EqualizerControllerTest, AutomaticProtectionShowsTheEnginesGain) {
    auto& equaliser = running();
    equaliser.setOutputGain(3);
    equaliser.setAutoClipping(true);
    engine.effectiveGain = -7.5f;
    poll();
    EXPECT_EQ(state().effectiveOutputGainDB, -7.5f);
    equaliser.setOutputGain(6);
    EXPECT_EQ(state().outputGainDB, 3) << "set by the protection while it is on";
    equaliser.setAutoClipping(false);
    EXPECT_EQ(state().effectiveOutputGainDB, 3);
}

TEST_F(EqualizerControllerTest, APendingCleanupKeepsTheEngineStoppedAndSaysSo) {
    auto& equaliser = running();
    engine.cleanupFails = true;
    equaliser.setEnabled(false);
    drain();
    EXPECT_TRUE(state().cleanupPending);
    EXPECT_EQ(state().status, text("utility.ui.558ca650df"));
    EXPECT_EQ(state().error, text("utility.ui.0511c1aea0"));
    equaliser.setEnabled(true);
    drain();
    EXPECT_EQ(engine.starts.size(), 1u) << "no start over a route that was not torn down";
    engine.cleanupFails = false;
    equaliser.setEnabled(false);
    equaliser.setEnabled(true);
    drain();
    EXPECT_FALSE(state().cleanupPending);
    EXPECT_TRUE(state().running);
}

TEST_F(EqualizerControllerTest, AnUnsupportedSystemNeverStarts) {
    engine.unsupported = "PipeWire is not reachable: No such file or directory";
    auto& equaliser = make();
    EXPECT_FALSE(state().supported);
    EXPECT_EQ(state().status, text("utility.ui.41cd70d618"));
    equaliser.setEnabled(true);
    equaliser.setRuntimeAccess(false);
    equaliser.setRuntimeAccess(true);
    wait(1s);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(engine.stops, 0);
    EXPECT_EQ(state().currentDeviceUID, "") << "no poll";
}

// A sound server that comes up after the app is found: asked again after 1, 2, 4 … seconds, and
// once it answers, the saved choice starts without a restart of the app.
TEST_F(EqualizerControllerTest, ASoundServerThatComesLaterIsFoundAgain) {
    running();
    controller->shutdownSynchronously();
    engine.unsupported = "PipeWire is not reachable: No such file or directory";
    engine.capabilityChecks = 0;
    make();
    EXPECT_FALSE(state().supported);
    EXPECT_EQ(state().status, text("utility.ui.41cd70d618"));
    wait(10s);
    EXPECT_EQ(engine.capabilityChecks, 4) << "at 0, 1, 3 and 7 seconds";
    EXPECT_FALSE(state().supported);

    engine.unsupported.reset();
    wait(6s);
    EXPECT_TRUE(state().supported);
    EXPECT_TRUE(state().running);
    EXPECT_EQ(state().status, text("utility.ui.70440edd08"));

    // After a shutdown nobody asks any more.
    controller->shutdownSynchronously();
    const int asked = engine.capabilityChecks;
    engine.unsupported = "PipeWire is not reachable: No such file or directory";
    wait(2min);
    EXPECT_EQ(engine.capabilityChecks, asked);
}

TEST_F(EqualizerControllerTest, ShutdownStopsTheEngineAndEndsEverything) {
    auto& equaliser = running();
    equaliser.setBand(0, 3);  // a result still on its way
    equaliser.shutdownSynchronously();
    EXPECT_FALSE(engine.isRunning()) << "stopped before it returns";
    const auto before = state();
    equaliser.setEnabled(true);
    equaliser.setBand(1, 5);
    equaliser.setBypass(true);
    sleep.announce(false);
    wait(1s);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(EqualizerControllerTest, TextsFollowTheLanguage) {
    running();
    controller->setEnabled(false);
    drain();
    language.set("ko");
    EXPECT_EQ(state().status, "꺼짐");
    EXPECT_EQ(state().presets[0].displayName(shippedEqualizerTexts(), "ko"), "평탄");
    EXPECT_EQ(state().presets[1].displayName(shippedEqualizerTexts(), "en"), "Bass boost");
}

// ---- curve and preset operations -------------------------------------------------------------

TEST_F(EqualizerControllerTest, BandsAreClampedAndNonsenseIgnored) {
    auto& equaliser = make();
    const auto before = state();
    equaliser.setBand(10, 1);
    equaliser.setBand(-1, 1);
    equaliser.setBand(0, std::nanf(""));
    equaliser.setOutputGain(INFINITY);
    EXPECT_EQ(state(), before);
    equaliser.setBand(0, 20);
    EXPECT_EQ(state().gains[0], 12);
    equaliser.setOutputGain(-40);
    EXPECT_EQ(state().outputGainDB, -24);
    EXPECT_EQ(stored().lastSelection.gains[0], 12) << "every change is stored";
}

TEST_F(EqualizerControllerTest, ABuiltInChangedBecomesCustomAUserPresetStaysUnsaved) {
    auto& equaliser = make();
    equaliser.selectPreset("bass");
    equaliser.setBand(0, 3);
    EXPECT_EQ(state().selectedPresetID, "custom");
    equaliser.setBand(0, 4);
    EXPECT_EQ(state().selectedPresetID, "custom") << "the id is not restored";
    EXPECT_TRUE(state().hasUnsavedChanges());
    equaliser.selectPreset("custom");
    EXPECT_EQ(state().selectedPresetID, "custom") << "no preset has that id";

    ASSERT_TRUE(equaliser.savePreset("Mine"));
    EXPECT_FALSE(state().hasUnsavedChanges());
    equaliser.setBand(4, -2);
    EXPECT_EQ(state().selectedPresetID, state().presets.back().id);
    EXPECT_TRUE(state().hasUnsavedChanges());
    EXPECT_TRUE(equaliser.saveCurrentPreset());
    EXPECT_FALSE(state().hasUnsavedChanges());
    EXPECT_EQ(stored().presets.at(0).gains[4], -2);
}

TEST_F(EqualizerControllerTest, NamesAreCheckedAgainstEveryPresetInAnyCase) {
    auto& equaliser = make();
    language.set("en");
    const std::vector<std::string> refused{"", "   ", std::string(81, 'a'), "tab\there", "FLAT", "bass boost", "평탄"};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(equaliser.savePreset(name));
        EXPECT_TRUE(state().error.has_value());
    }
    EXPECT_EQ(state().presets.size(), 4u);
    EXPECT_FALSE(equaliser.savePreset("")) << "empty";
    EXPECT_EQ(state().error, text("utility.ui.f6f3873035"));
    EXPECT_FALSE(equaliser.savePreset("Vocal"));
    EXPECT_EQ(state().error, text("utility.ui.dfdc1c86de"));

    ASSERT_TRUE(equaliser.savePreset("Evening"));
    EXPECT_EQ(state().error, std::nullopt);
    EXPECT_TRUE(equaliser.renamePreset("EVENING")) << "its own name in another case";
    EXPECT_EQ(state().presets.back().name, "EVENING");
    ASSERT_TRUE(equaliser.savePreset("Morning"));
    EXPECT_FALSE(equaliser.renamePreset("evening"));
    EXPECT_EQ(state().presets.back().name, "Morning");
}

TEST_F(EqualizerControllerTest, RenameAndDeleteLeaveBuiltInsAlone) {
    auto& equaliser = make();
    equaliser.selectPreset("voice");
    const auto before = state();
    EXPECT_FALSE(equaliser.renamePreset("Speech"));
    EXPECT_FALSE(equaliser.deletePreset());
    EXPECT_FALSE(equaliser.saveCurrentPreset());
    EXPECT_EQ(state(), before);
}

TEST_F(EqualizerControllerTest, DeletingAPresetRememberedForTwoDevicesLeavesTheirCurves) {
    auto& equaliser = running();
    equaliser.setBand(2, 5);
    ASSERT_TRUE(equaliser.savePreset("Shared"));
    const std::string id = state().selectedPresetID;
    engine.output = {"usb", "USB Interface"};
    engine.stopOnItsOwn("changed");
    poll();
    equaliser.selectPreset(id);
    ASSERT_EQ(stored().devices.at("speakers").presetID, id);
    ASSERT_EQ(stored().devices.at("usb").presetID, id);

    EXPECT_TRUE(equaliser.deletePreset());
    EXPECT_EQ(state().selectedPresetID, "custom");
    EXPECT_EQ(state().gains[2], 5) << "the curve stays";
    const auto saved = stored();
    EXPECT_TRUE(saved.presets.empty());
    for (const char* uid : {"speakers", "usb"}) {
        EXPECT_EQ(saved.devices.at(uid).presetID, "custom") << uid;
        EXPECT_EQ(saved.devices.at(uid).gains[2], 5) << uid;
    }
}

TEST_F(EqualizerControllerTest, BypassReachesTheEngineAndTheStatus) {
    auto& equaliser = running();
    equaliser.setBypass(true);
    EXPECT_EQ(state().status, text("utility.ui.0946202a1f"));
    drain();
    EXPECT_TRUE(engine.bypass);
    // A restart hands it over again.
    engine.output = {"usb", "USB Interface"};
    engine.stopOnItsOwn("changed");
    engine.bypass = false;
    poll();
    EXPECT_TRUE(engine.bypass);
}

}  // namespace
}  // namespace quillmar::testing
