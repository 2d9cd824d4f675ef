/*
 * Checks the controls that are set by hand: volume, microphone mute, balance and sample rate. Each
 * is followed from the controller call to the simulated device and back through the read-back. The
 * failure cases give the device a quirk or take a property away, catch the error with kindOf, and
 * then look at the value the device was left with. The last test builds the area through
 * assembleAudioDevices instead of the fixture and uses it through the port's interface.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "platform/core/QueueFactory.h"
#include "tests/Quillmar/Utilities/Audio/AudioDevicesFixture.h"

namespace quillmar::utilities::audio::testing {
namespace {

using Kind = UtilityAudioError::Kind;
using platform::audio::AudioRateRange;
using ::testing::Contains;
using Controller = UtilityAudioDeviceController;

class AudioControls : public AudioDevicesFixture {
protected:
    // The controller is already running when a test body begins, so every device change in the
    // bodies reaches a live controller.
    void SetUp() override { start(); }
};

TEST_F(AudioControls, VolumeIsClampedWrittenReadBackAndRemembered) {
    // Out of range values are not refused: 1.7 becomes 1.0, and -0.2 on the microphone below
    // becomes 0.0.
    controller->setVolume(1.7f, kSpeakers, Direction::output);
    EXPECT_FLOAT_EQ(volumeOf(kSpeakers, AudioScope::output), 1.0f);
    controller->setVolume(-0.2f, kMicrophone, Direction::input);
    EXPECT_FLOAT_EQ(volumeOf(kMicrophone, AudioScope::input), 0.0f);
    // Remembered although volume memory is off, so a volume set by hand is the one restored.
    const auto state = controller->state();
    EXPECT_FLOAT_EQ(state.outputVolumes.at(kSpeakers), 1.0f);
    // The volume is also stored per element. The speakers have a single volume on element 0, so
    // the map holds just that entry.
    EXPECT_EQ(state.outputVolumeElements->at(kSpeakers), (UtilityAudioElementMap{{0, 1.0f}}));
    settle();
    // At least one notice for each of the two volumes; further ones are allowed.
    EXPECT_GE(changes, 2);
    const auto lines = journal();
    EXPECT_THAT(lines, Contains("volume verified direction=output percent=100"));
    EXPECT_THAT(lines, Contains("volume verified direction=input percent=0"));
}

TEST_F(AudioControls, AVolumeSpreadOverChannelsIsNotOneSliderToSet) {
    // The USB interface has its volume on its channels. Setting one value would flatten them, so
    // the call is refused and channel 1 keeps its 0.6.
    EXPECT_EQ(kindOf([&] { controller->setVolume(0.5f, kUSB, Direction::output); }), Kind::propertyUnavailable);
    EXPECT_FLOAT_EQ(volumeOf(kUSB, AudioScope::output, 1), 0.6f);
    EXPECT_THAT(journal(), Contains("volume failed direction=output error=propertyUnavailable"));
    EXPECT_EQ(kindOf([&] { controller->setVolume(0.5f, "unknown", Direction::output); }), Kind::deviceNotFound);
}

TEST_F(AudioControls, AVolumeTheDeviceDoesNotKeepIsRolledBack) {
    // The quirk shifts one write: 0.9 lands on 0.7, and the read-back does not match. It is then
    // used up, so the rollback to 0.5 lands exactly.
    sim.setQuirk(kSpeakers, {AudioSelector::volume, AudioScope::output, 0}, {.offset = -0.2, .times = 1});
    EXPECT_EQ(kindOf([&] { controller->setVolume(0.9f, kSpeakers, Direction::output); }), Kind::readbackMismatch);
    EXPECT_FLOAT_EQ(volumeOf(kSpeakers, AudioScope::output), 0.5f);
    // A failed control changes nothing of the state.
    EXPECT_FALSE(controller->state().outputVolumes.contains(kSpeakers));
}

TEST_F(AudioControls, MicrophoneMuteIsWrittenAndReadBack) {
    controller->setMicrophoneMuted(true);
    EXPECT_TRUE(controller->microphoneMuted());
    EXPECT_EQ(sim.device(kMicrophone)->inputMute, 1u);
    controller->setMicrophoneMuted(false);
    EXPECT_FALSE(controller->microphoneMuted());
    EXPECT_THAT(journal(), Contains("microphone_mute verified direction=input muted=true"));
}

TEST_F(AudioControls, AMuteThatCannotBeWrittenIsReportedAsSuchNotAsAFailedRestore) {
    // The replacement has the same UID, so the old microphone has to go first, and the default
    // input is then set again explicitly.
    sim.unplug(kMicrophone);
    SimulatedAudioDevice readOnly = SimulatedAudioDevice::builtInMicrophone();
    readOnly.muteSettable = false;
    sim.plugIn(readOnly);
    sim.setDefault(AudioScope::input, kMicrophone);
    // Taken after the set-up. The equal count below shows that the mute is refused before a write
    // is tried, so there is nothing to restore.
    const int writes = sim.writeCount();
    EXPECT_EQ(kindOf([&] { controller->setMicrophoneMuted(true); }), Kind::propertyUnavailable);
    EXPECT_EQ(sim.writeCount(), writes);
    EXPECT_THAT(journal(), Contains("microphone_mute failed direction=input error=propertyUnavailable"));
}

TEST_F(AudioControls, AMuteWriteTheServerRefusesIsAWriteFailure) {
    sim.setQuirk(kMicrophone, {AudioSelector::mute, AudioScope::input}, {.writeStatus = -5});
    // kindOf would give only the kind. This keeps the whole error so that the server's status, -5,
    // is compared too.
    const auto error = [&]() -> std::optional<UtilityAudioError> {
        try {
            controller->setMicrophoneMuted(true);
        } catch (const UtilityAudioError& caught) {
            return caught;
        }
        return std::nullopt;
    }();
    // Stops the test if nothing was thrown, since the next line reads the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, UtilityAudioError(Kind::propertyWriteFailed, -5));
}

TEST_F(AudioControls, AMuteThatDoesNotHoldIsRolledBack) {
    // The device takes the write but reads back unmuted; the restore of "unmuted" holds.
    sim.setQuirk(kMicrophone, {AudioSelector::mute, AudioScope::input}, {.offset = -1, .times = 1});
    EXPECT_EQ(kindOf([&] { controller->setMicrophoneMuted(true); }), Kind::readbackMismatch);
    EXPECT_EQ(sim.device(kMicrophone)->inputMute, 0u);

    // Muted now; unmuting reads back 1, and the restore of 1 lands on 2.
    sim.setQuirk(kMicrophone, {AudioSelector::mute, AudioScope::input}, {});
    controller->setMicrophoneMuted(true);
    // Without .times the offset also applies to the restoring write. That is what makes this
    // rollbackFailed, where the case above, with a quirk for one write, ends as readbackMismatch.
    sim.setQuirk(kMicrophone, {AudioSelector::mute, AudioScope::input}, {.offset = 1});
    EXPECT_EQ(kindOf([&] { controller->setMicrophoneMuted(false); }), Kind::rollbackFailed);
}

TEST_F(AudioControls, BalanceIsClampedAndRolledBackAcrossChannels) {
    controller->setBalance(0.25f);
    EXPECT_FLOAT_EQ(controller->balance(), 0.25f);
    controller->setBalance(3.0f);
    EXPECT_FLOAT_EQ(controller->balance(), 1.0f);
    EXPECT_THAT(journal(), Contains("balance verified direction=output percent=25"));

    sim.setDefault(AudioScope::output, kUSB);
    // Only element 2 refuses its write. A channel already moved to 0.1 must go back, or the two
    // sides would differ; the 0.5 below shows the balance as it was.
    sim.setQuirk(kUSB, {AudioSelector::balance, AudioScope::output, 2}, {.writeStatus = -3});
    EXPECT_EQ(kindOf([&] { controller->setBalance(0.1f); }), Kind::propertyWriteFailed);
    EXPECT_FLOAT_EQ(controller->balance(), 0.5f);
    EXPECT_THAT(journal(), Contains("balance failed direction=output error=propertyWriteFailed(-3)"));
}

TEST(SampleRateOptions, OfferTheStandardRatesTheRangesAllow) {
    // The first argument holds the ranges the device offers, the second its current rate. Ranges
    // of a single value let through just those standard rates.
    EXPECT_EQ(Controller::sampleRateOptions({{44100, 44100}, {48000, 48000}}, 48000),
              (std::vector<double>{44100, 48000}));
    // 50000 is not a standard rate but is current and within the range, so it is offered at its
    // sorted place between 48000 and 64000.
    EXPECT_EQ(Controller::sampleRateOptions({{8000, 192000}}, 50000),
              (std::vector<double>{8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 50000, 64000, 88200, 96000,
                                   176400, 192000}));
    // A range starting at 0 and one whose ends are reversed are both ignored, which leaves nothing
    // to offer, not even the current 48000.
    EXPECT_EQ(Controller::sampleRateOptions({{0, 48000}, {96000, 44100}}, 48000), std::vector<double>{});
    EXPECT_EQ(Controller::sampleRateOptions({{12345, 12345}}, 12345), std::vector<double>{12345});
}

TEST_F(AudioControls, TheRateIsAppliedAgainstTheSnapshotShown) {
    sim.setDefault(AudioScope::output, kUSB);
    settle();
    // This snapshot goes back into setOutputSampleRate, which compares it with the present state
    // before it writes.
    const auto shown = controller->outputSampleRate();
    EXPECT_EQ(shown.deviceUID, kUSB);
    EXPECT_EQ(shown.deviceName, "USB Audio Interface");
    EXPECT_EQ(shown.currentRate, 44100);
    EXPECT_TRUE(shown.isSettable);
    EXPECT_EQ(shown.supportedRates, (std::vector<double>{44100, 48000, 64000, 88200, 96000, 176400, 192000}));

    // A hair off an offered rate is written as asked; the device's whole rate is accepted.
    const auto after = controller->setOutputSampleRate(48000.3, shown);
    EXPECT_EQ(after.currentRate, 48000);
    EXPECT_EQ(sim.device(kUSB)->nominalRate, 48000);
    settle();
    EXPECT_GT(changes, 0);
}

TEST_F(AudioControls, AStaleSnapshotWritesNothing) {
    const auto shown = controller->outputSampleRate();
    // The output and its rates stay as they were, but any change in the device list is enough to
    // make the snapshot stale.
    sim.plugIn(SimulatedAudioDevice::bluetoothHeadphones());  // the device list moved on
    settle();
    const int writes = sim.writeCount();
    EXPECT_EQ(kindOf([&] { controller->setOutputSampleRate(44100, shown); }), Kind::outputChanged);
    EXPECT_EQ(sim.writeCount(), writes);

    const auto fresh = controller->outputSampleRate();
    // The new snapshot passes the comparison, so the refusal now comes from the rate itself: the
    // speakers do not offer 96000.
    EXPECT_EQ(kindOf([&] { controller->setOutputSampleRate(96000, fresh); }), Kind::sampleRateUnavailable);
    sim.setRateRanges(kSpeakers, {{44100, 44100}});  // the rate list changed under it
    settle();
    // 44100 is still on offer, yet the call fails because the snapshot was taken with other
    // ranges. The comparison comes before the rate is considered.
    EXPECT_EQ(kindOf([&] { controller->setOutputSampleRate(44100, fresh); }), Kind::outputChanged);
}

TEST_F(AudioControls, TheEqualisersDeviceHasNoRateAndNoRateListeners) {
    SimulatedAudioDevice route = SimulatedAudioDevice::bluetoothHeadphones();
    route.uid = "com.quillmar.eq.route";
    sim.plugIn(route);
    settle();
    // Counted with an ordinary default output, whose two rate listeners are included. Plugging in
    // the route beforehand keeps its arrival out of the difference.
    const std::size_t before = sim.listenerCount();
    sim.setDefault(AudioScope::output, "com.quillmar.eq.route");
    settle();
    // Volume and balance are still heard on it; the two rate listeners are not registered.
    EXPECT_EQ(sim.listenerCount(), before - 2);
    EXPECT_EQ(kindOf([&] { controller->outputSampleRate(); }), Kind::sampleRateUnavailable);
    EXPECT_THAT(controller->state().outputOrder, ::testing::Not(Contains("com.quillmar.eq.route")));
}

TEST_F(AudioControls, ADeviceWithoutARateSettingHasTheRateUnavailable) {
    sim.unplug(kSpeakers);
    SimulatedAudioDevice plain = SimulatedAudioDevice::builtInSpeakers();
    // The device now has no rate property at all, which gives propertyUnavailable. The equaliser's
    // device above is refused with sampleRateUnavailable instead.
    plain.nominalRate.reset();
    sim.plugIn(plain);
    sim.setDefault(AudioScope::output, kSpeakers);
    EXPECT_EQ(kindOf([&] { controller->outputSampleRate(); }), Kind::propertyUnavailable);
}

}  // namespace
}  // namespace quillmar::utilities::audio::testing

namespace quillmar::utilities::audio::testing {
namespace {

// The area as the app builds it: its own two serial queues, the workbench's port answering.
TEST(AudioDevicesAssembly, BuildsAControllerThatAnswersThroughTheWorkbenchPort) {
    // What the assembly is handed is declared before parts. Locals are destroyed in reverse order,
    // so the queues, the log and the simulator outlive it.
    quillmar::testing::TempDir directory;
    platform::InMemoryDefaultsStore defaults;
    platform::audio::SimulatedAudioDevices sim;
    platform::audio::SimulatedAudioDevices::addStandardSet(sim);
    platform::SerialQueueFactory queues;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue("main", clock);
    platform::ManualQueue logQueue("log", clock);
    platform::CapturedLog console;
    UtilityActivityLog log(directory / "Logs", logQueue, clock, console.log());
    auto parts = assembleAudioDevices({queues, mainQueue, defaults, log, sim});
    EXPECT_EQ(parts.queue->label(), "com.fernhollow.Quillmar.utility-audio");
    // From here the test uses only the interface, so it sees what a caller without the concrete
    // controller type would see.
    UtilityAudioController& port = *parts.controller;
    port.setMicrophoneMuted(true);
    EXPECT_TRUE(port.microphoneMuted());
    // Both devices with an input have to go, or the other could still answer for the mute.
    sim.unplug(kMicrophone);
    sim.unplug(kUSB);
    try {
        port.microphoneMuted();
        ADD_FAILURE() << "no input, no mute";
    } catch (const UtilityError& error) {
        EXPECT_EQ(error.typeName(), "UtilityAudioError");
    }
    // Ends the controller while its queues and the simulator still exist. The port reference must
    // not be used after this.
    parts.controller.reset();
}

}  // namespace
}  // namespace quillmar::utilities::audio::testing
