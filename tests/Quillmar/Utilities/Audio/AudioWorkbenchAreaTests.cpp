/*
 * Checks what the workbench's audio rows show for reads, changes, failures and automations, first
 * over a scripted audio area and then over the real controller with simulated devices. A call on
 * the model's audio part queues work on the audio queue, and the result comes back through the
 * main queue. Both queues are run by hand, so a check placed before settle() sees the pending
 * state and one placed after it sees the outcome. The script's fields are read when the queued
 * work runs, so a test may change them after makeModel() and even after the call.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using F = UtilityBackendFeatureID;
using Direction = utilities::audio::UtilityAudioDirection;
using Device = utilities::audio::UtilityAudioDevice;
using AudioError = utilities::audio::UtilityAudioError;
using Kind = AudioError::Kind;

// Marks the device as able to play whatever it is used for, the microphone included. In these
// tests the direction comes from the list a device is put in, not from this flag.
Device device(std::string uid, std::string name) {
    Device d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.supportsOutput = true;
    d.isConnected = true;
    return d;
}

// Starts each test with two outputs and one input, the speakers and the microphone being the
// defaults. The lists are filled before makeModel(), so even a read started by the model's
// construction finds them.
class WorkbenchAudio : public WorkbenchModelFixture {
protected:
    WorkbenchAudio() {
        audio.lists[Direction::output] = {device("speakers", "Speakers"), device("usb", "USB DAC")};
        audio.lists[Direction::input] = {device("mic", "Microphone")};
        audio.defaults = {{Direction::output, "speakers"}, {Direction::input, "mic"}};
    }
    // Runs the audio queue, then what it handed back to the main queue.
    void settle() {
        // The order matters: the work on the audio queue posts its results to the main queue, so
        // running main first would leave them waiting. It is a single pass, so audio work started
        // by a main queue task needs a second call.
        audioQueue.runUntilIdle();
        mainQueue.runUntilIdle();
    }
    // The error mark is published apart from the status text. A row can lose its mark and keep its
    // text, so tests check the two separately.
    bool isError(F id) { return model->statusErrors().value().contains(id); }
};

// Nothing here writes to a device. It follows one full read, then a read with parts missing, then
// recovery, because each read has to replace what the one before it left in the rows.
TEST_F(WorkbenchAudio, AReadBackPublishesBothDirectionsTheDefaultsMuteBalanceAndRate) {
    makeModel();
    audio.excluded[Direction::output] = {"usb"};
    audio.muted = true;
    audio.balanceValue = 0.25f;
    model->audio().refreshAudioOnly();
    EXPECT_TRUE(model->audio().audioDevices().value().empty()) << "nothing changes before the audio queue ran";
    settle();

    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).size(), 2u);
    EXPECT_TRUE(model->audio().isAudioIncluded("speakers", Direction::output));
    EXPECT_FALSE(model->audio().isAudioIncluded("usb", Direction::output));
    EXPECT_FALSE(model->audio().isAudioIncluded("mic", Direction::output)) << "another direction's device";
    EXPECT_EQ(model->audio().currentDefaultAudioUID(Direction::input), "mic");
    EXPECT_TRUE(model->isOn(F::audioMicMute));
    EXPECT_TRUE(model->audio().microphoneMuteAvailable().value());
    EXPECT_DOUBLE_EQ(model->audio().audioBalance().value(), 0.25);
    // No rate was chosen in this test, so the selection follows the rate the read found.
    EXPECT_EQ(model->audio().selectedOutputSampleRate().value(), 48000);
    EXPECT_FALSE(model->audio().outputSampleRateHasError().value());

    // Unreadable mute, balance and default: switch off, errors shown, the old balance kept.
    audio.muteError = AudioError(Kind::deviceNotFound);
    audio.balanceReadable = false;
    audio.defaults.erase(Direction::output);
    model->audio().refreshAudioOnly();
    settle();
    EXPECT_FALSE(model->isOn(F::audioMicMute));
    EXPECT_EQ(status(F::audioMicMute), "en:utility.ui.1e70eca987");
    EXPECT_TRUE(isError(F::audioMicMute));
    EXPECT_DOUBLE_EQ(model->audio().audioBalance().value(), 0.25);
    EXPECT_FALSE(model->audio().audioBalanceAvailable().value());
    EXPECT_TRUE(isError(F::audioBalance));
    // With no default the result is an empty optional, not the uid that was last known.
    EXPECT_FALSE(model->audio().currentDefaultAudioUID(Direction::output));

    // Readable again: the balance error mark goes, its text stays.
    audio.balanceReadable = true;
    audio.muteError.reset();
    model->audio().refreshAudioOnly();
    settle();
    EXPECT_FALSE(isError(F::audioBalance));
    EXPECT_EQ(status(F::audioBalance), "en:utility.ui.1a197499be");
    // The mute row drops its text on recovery, unlike the balance row just above.
    EXPECT_EQ(status(F::audioMicMute), "");
}

// Takes one row after another through pending text, outcome and read-back. The steps build on each
// other: the order stored first is why the USB device is at the front in the later checks.
TEST_F(WorkbenchAudio, DeviceOperationsReachTheAudioAreaAndShowTheirOutcome) {
    makeModel();
    // A copy, taken before the new order is stored. Afterwards the same index may hold the
    // speakers.
    const auto usb = audio.lists[Direction::output][1];

    model->audio().applyAudioOrder({usb, audio.lists[Direction::output][0]}, Direction::output);
    // The pending text is there before either queue has run, and the outcome replaces it after
    // settle().
    EXPECT_EQ(status(F::audioPriority), "storing output order");
    settle();
    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).front().uid, "usb");
    EXPECT_EQ(status(F::audioPriority), "output order stored");

    model->audio().setAudioIncluded(false, usb, Direction::output);
    settle();
    EXPECT_FALSE(model->audio().isAudioIncluded("usb", Direction::output));
    model->audio().setAudioIncluded(true, usb, Direction::output);
    settle();
    EXPECT_TRUE(model->audio().isAudioIncluded("usb", Direction::output));

    model->audio().selectAudio(usb, Direction::output);
    EXPECT_EQ(status(F::audioPriority), "working on USB DAC");
    settle();
    EXPECT_EQ(model->audio().currentDefaultAudioUID(Direction::output), "usb");
    EXPECT_EQ(status(F::audioPriority), "USB DAC is the default");

    // A refused choice still shows the list as it stands.
    audio.selectError = AudioError(Kind::readbackMismatch);
    // Added to the script after the last read, so the model has not seen it yet. Finding three
    // rows below proves that the failed choice published a fresh list.
    audio.lists[Direction::output].push_back(device("hdmi", "HDMI"));
    model->audio().selectAudio(device("hdmi", "HDMI"), Direction::output);
    settle();
    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).size(), 3u);
    EXPECT_EQ(status(F::audioPriority), "CoreAudio did not confirm the requested value.");
    EXPECT_TRUE(isError(F::audioPriority));

    model->audio().forgetAudio(device("hdmi", "HDMI"), Direction::output);
    settle();
    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).size(), 2u);
    EXPECT_EQ(status(F::audioPriority), "forgot HDMI");
    // The error came from the refused choice. The priority row is shared by ordering, choosing and
    // forgetting, so the next success clears it.
    EXPECT_FALSE(isError(F::audioPriority));

    model->audio().setAudioVolume(0.999f, usb, Direction::output);
    EXPECT_EQ(status(F::audioVolume), "working on USB DAC");
    settle();
    // The percentage is cut, not rounded: 0.999 gives 99.9 and shows as 99%. The published volume
    // keeps the full 0.999.
    EXPECT_EQ(status(F::audioVolume), "USB DAC 99%");
    EXPECT_FLOAT_EQ(*model->audio().audioDevices().value().at(Direction::output).front().outputVolume, 0.999f);

    audio.volumeError = AudioError(Kind::propertyWriteFailed, -50);
    model->audio().setAudioVolume(0.5f, usb, Direction::output);
    settle();
    EXPECT_TRUE(isError(F::audioVolume));
    const auto events = journal();
    // Stops the test here if the journal is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().feature, "audio-volume");
    EXPECT_EQ(events.back().action, "operation");
    EXPECT_EQ(events.back().result, "failed");
}

// A choice the server had not taken at its read-back is shown as failed until a later read-back
// (what a change notice brings) shows it as the default; only the last choice, and only one that
// was not refused.
TEST_F(WorkbenchAudio, AChoiceTheServerTakesAfterItsReadBackIsShownAsSelectedOnceItIs) {
    makeModel();
    auto& outputs = audio.lists[Direction::output];
    outputs.push_back(device("hdmi", "HDMI"));
    const auto speakers = outputs[0], usb = outputs[1], hdmi = outputs[2];
    // A plain read that makes no choice of its own. If it changes the priority row's text, that
    // comes from a choice the model still remembers.
    const auto readBack = [&] {
        model->audio().refreshAudioOnly();
        settle();
    };

    // A mismatch at read-back means the server may still take the choice later, so the model keeps
    // waiting for it. The deviceNotFound used further down ends the matter at once.
    audio.selectError = AudioError(Kind::readbackMismatch);
    model->audio().selectAudio(usb, Direction::output);
    settle();
    EXPECT_TRUE(isError(F::audioPriority));
    readBack();
    EXPECT_TRUE(isError(F::audioPriority)) << "the server still holds the speakers";
    // Changes the default behind the model's back, as a server that is slow to take the choice
    // would.
    audio.defaults[Direction::output] = "usb";
    readBack();
    EXPECT_EQ(model->audio().currentDefaultAudioUID(Direction::output), "usb");
    EXPECT_EQ(status(F::audioPriority), "USB DAC is the default");
    EXPECT_FALSE(isError(F::audioPriority));

    // Replaced by a newer choice, the earlier one says nothing when another program takes it.
    model->audio().selectAudio(hdmi, Direction::output);
    settle();
    // The HDMI choice failed with the mismatch and is still awaited. Lifting the error lets the
    // speakers succeed, which replaces the awaited choice, so HDMI becoming the default later
    // leaves the speakers' text alone.
    audio.selectError.reset();
    model->audio().selectAudio(speakers, Direction::output);
    settle();
    audio.defaults[Direction::output] = "hdmi";
    readBack();
    EXPECT_EQ(status(F::audioPriority), "Speakers is the default");

    // A refused choice stays refused, whatever the default becomes.
    audio.selectError = AudioError(Kind::deviceNotFound);
    model->audio().selectAudio(usb, Direction::output);
    settle();
    // The default now matches the refused choice exactly, yet the error must stay, because a
    // definite refusal leaves nothing to wait for.
    audio.defaults[Direction::output] = "usb";
    readBack();
    EXPECT_TRUE(isError(F::audioPriority));
}

// Setting the balance and reading it overlap here. The value the user asked for has to win over
// whatever the read brings back.
TEST_F(WorkbenchAudio, TheBalanceIsBusyUntilItsResultAndShowsTheRequestedPercent) {
    makeModel();
    model->audio().setBalance(0.456f);
    EXPECT_TRUE(model->isBusy(F::audioBalance));
    EXPECT_EQ(status(F::audioBalance), en("utility.ui.0619d3235c"));
    // A read finishing meanwhile does not overwrite the balance being set.
    model->audio().refreshAudioOnly();
    audio.balanceValue = 0.9f;
    // The main queue alone cannot finish the change, because the audio queue that produces the
    // result has not run yet.
    mainQueue.runUntilIdle();
    settle();
    EXPECT_FALSE(model->isBusy(F::audioBalance));
    // Cut like the volume: 0.456 gives 45.6 and shows as 45%, while the published balance stays at
    // 0.456.
    EXPECT_EQ(status(F::audioBalance), "balance 45%");
    EXPECT_NEAR(model->audio().audioBalance().value(), 0.456, 1e-6);

    audio.balanceError = AudioError(Kind::propertyUnavailable);
    model->audio().setBalance(0.1f);
    settle();
    EXPECT_TRUE(isError(F::audioBalance));
    // A refused write marks the row but leaves the control available. In the first test it was an
    // unreadable balance that made it unavailable.
    EXPECT_TRUE(model->audio().audioBalanceAvailable().value());
}

// Covers the whole life of a rate change: which selections may be applied, the wording of the
// result, a refusal, an output that cannot be set and one that cannot be read.
TEST_F(WorkbenchAudio, TheSampleRateAppliesOnlyAnOfferedDifferentRateAndShowsItInKilohertz) {
    makeModel();
    model->audio().refreshAudioOnly();
    settle();
    struct Case {
        double selected;
        bool applicable;
    };
    // 96000 is offered and differs from the current 48000, so it may be applied. 48000 is already
    // in force, 22050 is not offered, and 96000.2 shows that a near miss of 0.2 Hz does not count
    // as the offered rate.
    for (const auto& c : {Case{96000, true}, Case{48000, false}, Case{96000.2, false}, Case{22050, false}}) {
        model->audio().selectOutputSampleRate(c.selected);
        EXPECT_EQ(model->audio().canApplyOutputSampleRate(), c.applicable) << c.selected;
    }
    struct Rate {
        double hertz;
        const char* text;
    };
    // The text is the rate divided by 1000 without a trailing zero: 88200 becomes 88.2, while
    // 32000 becomes 32 and not 32.0.
    for (const auto& r : {Rate{88200, "rate set to 88.2 kHz"}, Rate{176400, "rate set to 176.4 kHz"},
                          Rate{32000, "rate set to 32 kHz"}, Rate{48000, "rate set to 48 kHz"}}) {
        audio.rate.supportedRates = {32000, 44100, 48000, 88200, 96000, 176400};
        // The device has to start at another rate than the one asked for, or the change would not
        // be applicable. The round for 48000 therefore starts at 44100 and the others at 48000.
        audio.rate.currentRate = r.hertz == 48000 ? 44100 : 48000;
        model->audio().refreshAudioOnly();
        settle();
        model->audio().selectOutputSampleRate(r.hertz);
        ASSERT_TRUE(model->audio().canApplyOutputSampleRate()) << r.hertz;
        model->audio().applyOutputSampleRate();
        // Busy is set at once, before any queue runs. It blocks a second apply even though the
        // selected rate still differs from the one in force.
        EXPECT_TRUE(model->audio().outputSampleRateBusy().value());
        EXPECT_FALSE(model->audio().canApplyOutputSampleRate()) << "not while a change runs";
        settle();
        EXPECT_EQ(model->audio().outputSampleRateMessage().value(), r.text);
        EXPECT_EQ(model->audio().selectedOutputSampleRate().value(), r.hertz);
    }

    // A refused change shows the device's own reason and the rate in force.
    audio.setRateError = AudioError(Kind::outputChanged);
    model->audio().selectOutputSampleRate(96000);
    model->audio().applyOutputSampleRate();
    settle();
    EXPECT_TRUE(model->audio().outputSampleRateHasError().value());
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), AudioError(Kind::outputChanged).what());
    // The last round of the loop left the output at 48000, so the refused selection of 96000 falls
    // back to that.
    EXPECT_EQ(model->audio().selectedOutputSampleRate().value(), 48000);

    // An output that cannot be set keeps its snapshot but says so.
    audio.rate.isSettable = false;
    model->audio().refreshAudioOnly();
    settle();
    EXPECT_TRUE(model->audio().outputSampleRate().value().has_value());
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), en("utility.ui.a209876898"));
    EXPECT_TRUE(model->audio().outputSampleRateHasError().value());

    audio.rateError = AudioError(Kind::propertyReadFailed, 7);
    model->audio().refreshAudioOnly();
    settle();
    // A failed read drops the snapshot altogether, unlike the output above that could be read but
    // not set.
    EXPECT_FALSE(model->audio().outputSampleRate().value().has_value());
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), "read failed (7)");

    // The message shown follows a change of language.
    language = "ko";
    // No queue runs between this and the check, so the message is worded anew from what the model
    // kept, without asking the device again.
    model->languageChanged();
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), "ko read failed (7)");
}

// The audio queue finishes both reads before the main queue sees either result. The first found
// 44100 and the second 96000, and the older result must not decide what is shown.
TEST_F(WorkbenchAudio, OfTwoReadsOnlyTheSecondPublishesItsRate) {
    makeModel();
    audio.rate.currentRate = 44100;
    model->audio().refreshAudioOnly();
    audioQueue.async([this] { audio.rate.currentRate = 96000; });  // between the two reads
    model->audio().refreshAudioOnly();
    settle();
    EXPECT_EQ(model->audio().selectedOutputSampleRate().value(), 96000);
}

// While the sound server is away every row says so, in the user's language, instead of a read
// failure with a status number; once it is back the rows show what they do again.
TEST_F(WorkbenchAudio, WhileTheSoundServerIsAwayTheRowsSayTheyReconnect) {
    const std::string reconnecting = en("utility.ui.acdb1c56e2");
    language = "en";
    makeModel();
    // Priority is switched on and volume left off, so that the checks below can tell an automation
    // that is waiting for the server from one that is simply off.
    model->setToggle(true, F::audioPriority);
    settle();
    // An ordinary read failure shows its number, as in "read failed (7)". This status is the one
    // that turns the same kind of error into the reconnecting text.
    const AudioError readAway(Kind::propertyReadFailed, platform::audio::kAudioStatusReconnecting);
    audio.away = true;
    audio.rateError = readAway;
    audio.muteError = readAway;
    // The balance is merely unreadable and carries no error of its own, yet its row has to give
    // the same reason as the others.
    audio.balanceReadable = false;
    model->audio().refreshAudioOnly();
    settle();
    EXPECT_TRUE(model->audio().audioReconnecting().value());
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), reconnecting);
    EXPECT_EQ(status(F::audioBalance), reconnecting);
    EXPECT_EQ(status(F::audioMicMute), reconnecting);
    EXPECT_EQ(status(F::audioPriority), reconnecting);
    EXPECT_FALSE(isError(F::audioPriority)) << "the automation did not fail";
    EXPECT_EQ(status(F::audioVolume), en("utility.ui.6609ccb10f")) << "an automation that is off says so";

    // A change asked for meanwhile fails, and says why.
    audio.volumeError = AudioError(Kind::propertyWriteFailed, platform::audio::kAudioStatusReconnecting);
    model->audio().setAudioVolume(0.5f, device("speakers", "Speakers"), Direction::output);
    settle();
    EXPECT_EQ(status(F::audioVolume), reconnecting);
    // Unlike the priority row above, this row is marked as failed, because the user asked for a
    // change that did not happen.
    EXPECT_TRUE(isError(F::audioVolume));

    audio.away = false;
    audio.rateError.reset();
    audio.muteError.reset();
    audio.balanceReadable = true;
    model->audio().refreshAudioOnly();
    settle();
    settle();  // the automations are asked again once the read-back has shown the server back
    EXPECT_FALSE(model->audio().audioReconnecting().value());
    // A readable rate leaves no message at all, neither the reconnecting text nor an empty string.
    EXPECT_EQ(model->audio().outputSampleRateMessage().value(), std::nullopt);
    EXPECT_EQ(status(F::audioBalance), "");
    EXPECT_EQ(status(F::audioMicMute), "");
    EXPECT_EQ(status(F::audioPriority), en("utility.ui.f4a53b277b"));
}

// Follows the switches from the first flip through failures, late errors and change notices, to
// two configurations that overtake each other.
TEST_F(WorkbenchAudio, TheAutomationSwitchesTakeWhatTheAudioAreaReports) {
    language = "en";
    makeModel();
    model->setToggle(true, F::audioPriority);
    EXPECT_EQ(status(F::audioPriority), en("utility.ui.0619d3235c"));
    // The switch shows as on straight away, before the audio area has answered.
    EXPECT_TRUE(model->isOn(F::audioPriority));
    audio.failures = {{Direction::input, "in broke"}, {Direction::output, "out broke"}};
    settle();
    // The priority state comes first and the volume state second.
    EXPECT_EQ(audio.calls.back(), "automation on/off");
    EXPECT_TRUE(model->isOn(F::audioPriority));
    // The output's failure is shown before the input's, although the script lists the input first.
    EXPECT_EQ(status(F::audioPriority), "output: out broke · input: in broke");
    EXPECT_TRUE(isError(F::audioPriority));
    EXPECT_EQ(status(F::audioVolume), en("utility.ui.6609ccb10f"));
    EXPECT_FALSE(isError(F::audioVolume));
    // The failures do not undo the user's wish: the switch stays on and is stored as on.
    EXPECT_EQ(defaults.value(std::string(UtilityWorkbenchModel::togglesKey))->at("audio-priority"), true);

    // An error reported later goes only to the automations on at that moment.
    ASSERT_TRUE(audio.onError);
    audio.onError(Direction::output, AudioError(Kind::deviceNotFound));
    mainQueue.runUntilIdle();
    // The later error replaces the joined text of both directions instead of being added to it.
    EXPECT_EQ(status(F::audioPriority), "output: Audio device not found.");
    EXPECT_EQ(status(F::audioVolume), en("utility.ui.6609ccb10f"));

    // A change notice reads the area again.
    audio.lists[Direction::output].pop_back();
    audio.onChange();
    // The main queue goes first here, because the notice arrives there and starts the read.
    // settle() then runs that read and publishes it.
    mainQueue.runUntilIdle();
    settle();
    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).size(), 1u);

    // Of two quick configurations only the second publishes.
    audio.failures.clear();
    model->setToggle(true, F::audioVolume);
    // Two configurations are now waiting: the first with both automations on, the second with
    // priority off. If the first one's report were published, it would switch priority back on
    // against the user's last flip.
    model->setToggle(false, F::audioPriority);
    audioQueue.runUntilIdle();  // the first reports both on
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->isOn(F::audioPriority));
    EXPECT_TRUE(model->isOn(F::audioVolume));
    EXPECT_EQ(status(F::audioPriority), en("utility.ui.6609ccb10f"));
    EXPECT_EQ(status(F::audioVolume), en("utility.ui.f4a53b277b"));
}

// The real audio devices area over the simulated sound server: what the rows show is what
// the devices report back.
class WorkbenchAudioDevices : public WorkbenchModelFixture {
protected:
    WorkbenchAudioDevices() {
        platform::audio::SimulatedAudioDevices::addStandardSet(sim);
        controller = makeAudioDeviceController(sim, controllerQueue, listenerQueue);
    }
    // The model belongs to the base class and would outlive this class's members, while it holds a
    // plain pointer to the controller. It therefore has to go before the controller does.
    ~WorkbenchAudioDevices() override {
        model.reset();
        controller.reset();
    }
    // The pointer must be set before makeModel(), which builds the model over it. Ownership stays
    // with this fixture.
    UtilityWorkbenchModel& makeRealModel() {
        realAudio = controller.get();
        return makeModel();
    }
    void settle() {
        // Runs both queues until a round finds nothing to do in either, so it does not matter
        // which operand of the sum is evaluated first. The limit of ten rounds keeps two queues
        // that feed each other from hanging the test.
        for (int round = 0; round < 10 && audioQueue.runUntilIdle() + mainQueue.runUntilIdle() > 0; ++round) {
        }
    }
    // Throws when the uid has no row, which lets a test require a row as well as prove that it is
    // gone. A direction missing from the map throws std::out_of_range instead, so it cannot pass
    // for a missing row.
    const Device& row(Direction direction, const std::string& uid) {
        for (const auto& d : model->audio().audioDevices().value().at(direction))
            if (d.uid == uid) return d;
        throw std::runtime_error("no row " + uid);
    }

    // Declared before the queues and the controller, so it is destroyed after them and the
    // controller never outlives its devices.
    platform::audio::SimulatedAudioDevices sim;
    platform::SerialQueue controllerQueue{"com.fernhollow.Quillmar.utility-audio"};
    platform::SerialQueue listenerQueue{"com.fernhollow.Quillmar.utility-audio.events"};
    std::unique_ptr<utilities::audio::UtilityAudioDeviceController> controller;
};

// Checks each change at more than one level where it can: the row shown, the controller's stored
// state and the simulated device itself.
TEST_F(WorkbenchAudioDevices, VolumeRowsReadBackAndPriorityIncludeSelectAndForgetReachTheDevices) {
    const std::string speakers = "BuiltInSpeakerDevice", usb = "usb-interface-4ch";
    makeRealModel();
    model->audio().refreshAudioOnly();
    settle();
    ASSERT_EQ(model->audio().audioDevices().value().at(Direction::output).size(), 2u);
    EXPECT_EQ(model->audio().currentDefaultAudioUID(Direction::output), speakers);
    EXPECT_TRUE(model->audio().microphoneMuteAvailable().value());
    EXPECT_TRUE(model->audio().audioBalanceAvailable().value());

    model->audio().setAudioVolume(0.25f, row(Direction::output, speakers), Direction::output);
    settle();
    // The value comes back from the device and not from the request, hence the tolerance.
    EXPECT_NEAR(*row(Direction::output, speakers).outputVolume, 0.25, 0.01) << "the row shows the device's value";
    EXPECT_NEAR(sim.device(speakers)->outputVolume.at(0).value, 0.25, 0.01);
    EXPECT_EQ(model->status().value().at(F::audioVolume), row(Direction::output, speakers).name + " 25%");

    model->audio().applyAudioOrder({row(Direction::output, usb), row(Direction::output, speakers)}, Direction::output);
    settle();
    EXPECT_EQ(controller->state().outputOrder, (std::vector<std::string>{usb, speakers}));
    EXPECT_EQ(model->audio().audioDevices().value().at(Direction::output).front().uid, usb);

    model->audio().setAudioIncluded(false, row(Direction::output, usb), Direction::output);
    settle();
    EXPECT_TRUE(controller->state().excludedOutput.contains(usb));
    EXPECT_FALSE(model->audio().isAudioIncluded(usb, Direction::output));

    // The USB device is still excluded from the step before. Exclusion does not keep the user from
    // choosing it by hand.
    model->audio().selectAudio(row(Direction::output, usb), Direction::output);
    settle();
    EXPECT_EQ(sim.defaultUID(platform::audio::AudioScope::output), usb);
    EXPECT_EQ(model->audio().currentDefaultAudioUID(Direction::output), usb);

    model->audio().setBalance(0.3f);
    settle();
    EXPECT_NEAR(model->audio().audioBalance().value(), 0.3, 0.01);

    sim.plugIn(platform::audio::SimulatedAudioDevice::bluetoothHeadphones());
    model->audio().refreshAudioOnly();
    settle();
    const std::string headphones = "bluez-headphones-a4:c1";
    // The row has to exist at this point, or its absence after forgetting would prove nothing.
    ASSERT_NO_THROW(row(Direction::output, headphones));
    sim.unplug(headphones);
    // Nothing has been settled since the device was unplugged, so the row handed over is still the
    // one from the last read.
    model->audio().forgetAudio(row(Direction::output, headphones), Direction::output);
    settle();
    EXPECT_THROW(row(Direction::output, headphones), std::runtime_error);
    EXPECT_FALSE(controller->state().remembered.contains(headphones));

    // The area journals its own lines beside the workbench's.
    bool selected = false;
    // The area's own lines carry the feature "audio", while the workbench uses names such as
    // "audio-volume". The two are mixed in one journal, so a match anywhere in it counts.
    for (const auto& event : journal()) selected = selected || (event.feature == "audio" && event.action == "select");
    EXPECT_TRUE(selected);
}

}  // namespace
}  // namespace quillmar::workbench::testing
