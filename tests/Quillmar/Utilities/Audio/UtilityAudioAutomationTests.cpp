/*
 * Runs the audio device controller against simulated devices and checks which device ends up as
 * the default, what is remembered and which failures are reported. A test typically calls start(),
 * sets an order and the automation switches, changes the simulated hardware through sim, and calls
 * settle() before it judges the controller's reaction. Results come from the simulator, from the
 * controller's own state, and from the fixture's records of errors, changes and journal lines. The
 * controller can be used only between start() and stop(). One test slips a wrapper between
 * controller and simulator so that the default output disappears at a chosen read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/Quillmar/Utilities/Audio/AudioDevicesFixture.h"

namespace quillmar::utilities::audio::testing {
namespace {

using Kind = UtilityAudioError::Kind;
using ::testing::Contains;

// Keeps the devices in the order given, so a comparison checks priority as well as membership.
std::vector<std::string> uids(const std::vector<UtilityAudioDevice>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device.uid);
    return result;
}

class AudioAutomation : public AudioDevicesFixture {
protected:
    // With no default at all this gives an empty string, so a comparison with a UID fails as an
    // ordinary expectation instead of reading an empty optional.
    std::string defaultOutput() { return sim.defaultUID(AudioScope::output).value_or(""); }
    std::string defaultInput() { return sim.defaultUID(AudioScope::input).value_or(""); }
    // Settles before returning, so callers see the state after the controller has reacted to the
    // new device.
    void plugHeadphones() {
        sim.plugIn(SimulatedAudioDevice::bluetoothHeadphones());
        settle();
    }
    void unplugHeadphones() {
        sim.unplug(kHeadphones);
        settle();
    }
};

TEST_F(AudioAutomation, FirstStartOrdersTheDefaultFirstAndNewcomersByName) {
    sim.setDefault(AudioScope::output, kUSB);  // "USB …" sorts after "Built-in …"
    start();
    EXPECT_EQ(controller->state().outputOrder, (std::vector<std::string>{kUSB, kSpeakers}));
    stop();

    // These devices arrive while no controller is running, so the next start() has to merge them
    // into the order it saved before.
    SimulatedAudioDevice second = SimulatedAudioDevice::bluetoothHeadphones();
    second.uid = "bluez-other";
    second.name = "Bluetooth Headphones";  // same name: by UID
    sim.plugIn(second);
    sim.plugIn(SimulatedAudioDevice::bluetoothHeadphones());
    SimulatedAudioDevice hdmi = SimulatedAudioDevice::bluetoothHeadphones();
    hdmi.uid = "hdmi-0";
    hdmi.name = "HDMI 10";
    sim.plugIn(hdmi);
    start();
    // The saved pair stays in front and only the newcomers are sorted, although "Bluetooth" would
    // sort before "Built-in". The two devices of the same name go by UID, "bluez-headphones…"
    // before "bluez-other", even though the other one was plugged in first.
    EXPECT_EQ(controller->state().outputOrder,
              (std::vector<std::string>{kUSB, kSpeakers, "bluez-headphones-a4:c1", "bluez-other", "hdmi-0"}));
}

TEST_F(AudioAutomation, PriorityPicksTheRightOutputAsDevicesAppearAndVanish) {
    start();
    // The headphones are not connected yet. An order may name absent devices, and priority takes
    // the first one that is present, here the USB interface.
    controller->setOrder({kHeadphones, kUSB, kSpeakers}, Direction::output);
    // The first switch is priority, the second is volume memory. Turning priority on applies the
    // order at once, so the next check needs no settle().
    controller->setAutomation(true, false);
    EXPECT_EQ(defaultOutput(), kUSB);

    plugHeadphones();
    EXPECT_EQ(defaultOutput(), kHeadphones);
    EXPECT_EQ(controller->currentDefaultUID(Direction::output), kHeadphones);

    unplugHeadphones();
    EXPECT_EQ(defaultOutput(), kUSB);

    sim.unplug(kUSB);
    settle();
    EXPECT_EQ(defaultOutput(), kSpeakers);
    // The input follows its own order: the USB interface was the microphone's better half.
    EXPECT_EQ(defaultInput(), kMicrophone);

    plugHeadphones();
    EXPECT_EQ(defaultOutput(), kHeadphones);
    // The streamed front() is evaluated only when the expectation fails, that is when the list has
    // an entry, so the empty list of a passing run is not read.
    EXPECT_TRUE(automationErrors.empty()) << automationErrors.front();
    EXPECT_THAT(journal(), Contains("priority verified changed=true direction=output"));
    // The device list shows every device ever seen, in priority order, connected or not.
    const auto devices = controller->devices(Direction::output);
    EXPECT_EQ(uids(devices), (std::vector<std::string>{kHeadphones, kUSB, kSpeakers}));
    // Entry 1 is the USB interface, unplugged above: it keeps its place between the two connected
    // devices.
    EXPECT_FALSE(devices[1].isConnected);
}

TEST_F(AudioAutomation, OwnDefaultChangeIsRecognisedAndChangesNothingFurther) {
    start();
    controller->setOrder({kHeadphones, kSpeakers, kUSB}, Direction::output);
    controller->setAutomation(true, false);
    // Counted after the order and the switches are set, because those calls may write a default
    // themselves. A controller that answered its own notice with another write would push the
    // difference above 1.
    const int writesBefore = sim.writeCount();
    plugHeadphones();
    // One default write for the headphones; the notice it caused was the controller's own.
    EXPECT_EQ(sim.writeCount() - writesBefore, 1);
    EXPECT_EQ(defaultOutput(), kHeadphones);
}

TEST_F(AudioAutomation, ExclusionsAreRespectedAndIncludingSwitchesBack) {
    start();
    controller->setAutomation(true, false);
    // With priority already on, a new order takes effect before the call returns. The same goes
    // for setIncluded below, so none of these checks settles first.
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    EXPECT_EQ(defaultOutput(), kUSB);
    controller->setIncluded(false, kUSB, Direction::output);
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_FALSE(controller->isIncluded(kUSB, Direction::output));
    // Exclusion does not cost the device its place: once included again, USB is ahead of the
    // speakers as before.
    controller->setIncluded(true, kUSB, Direction::output);
    EXPECT_EQ(defaultOutput(), kUSB);
    EXPECT_FALSE(controller->isIncluded("com.quillmar.eq.route", Direction::output));
}

TEST_F(AudioAutomation, AManualChoiceHoldsUntilADeviceComesOrGoes) {
    start();
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    controller->setAutomation(true, false);
    // Priority has just made USB the default, so this choice goes against the order and has to be
    // held against it.
    controller->select(kSpeakers, Direction::output);
    settle();
    EXPECT_EQ(defaultOutput(), kSpeakers);
    // Neither reading the list nor setting the same order again counts as a device coming or
    // going, so the speakers must stay.
    controller->devices(Direction::output);  // a refresh
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    EXPECT_EQ(defaultOutput(), kSpeakers);

    // The headphones join behind the two listed devices. Ending the manual choice therefore leads
    // back to USB, the head of the order, and not to the newcomer.
    plugHeadphones();  // not in the order's lead, but a device came: the choice ends
    EXPECT_EQ(defaultOutput(), kUSB);
    EXPECT_THAT(journal(), Contains("select verified changed=true direction=output"));
}

TEST_F(AudioAutomation, ADefaultChangedElsewhereIsPutBackWhilePriorityIsOn) {
    start();
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    controller->setAutomation(true, false);
    // Set on the simulator, not through select(), so it does not count as a manual choice and
    // priority overrules it.
    sim.setDefault(AudioScope::output, kSpeakers);  // the system's sound settings
    settle();
    EXPECT_EQ(defaultOutput(), kUSB);
}

TEST_F(AudioAutomation, ADefaultChangedElsewhereGetsItsRememberedVolumeWhilePriorityIsOff) {
    start();
    // With priority off, plugging in the headphones does not make them the default. That leaves a
    // gap between reconnecting and becoming the default, which the steps below rely on.
    controller->setAutomation(false, true);
    plugHeadphones();
    controller->setVolume(0.8f, kHeadphones, Direction::output);
    unplugHeadphones();
    plugHeadphones();  // wakes at 0.3; the memory keeps 0.8 while it waits
    // The device is back but is not the default, so nothing is restored yet. Were the 0.3 it wakes
    // with recorded now, it would replace the 0.8 and the later restore would have nothing to
    // bring back.
    EXPECT_FLOAT_EQ(volumeOf(kHeadphones, AudioScope::output), 0.3f);
    EXPECT_FLOAT_EQ(controller->state().outputVolumes.at(kHeadphones), 0.8f);

    sim.setDefault(AudioScope::output, kHeadphones);  // the system's sound settings
    settle();
    EXPECT_FLOAT_EQ(volumeOf(kHeadphones, AudioScope::output), 0.8f);
    // The outside choice stands, since with priority off only the volume is acted on.
    EXPECT_EQ(defaultOutput(), kHeadphones);
    EXPECT_THAT(journal(), Contains("volume_restore verified direction=output"));
}

TEST_F(AudioAutomation, AReconnectingDeviceGetsItsRememberedVolumeBack) {
    start();
    controller->setOrder({kHeadphones, kUSB, kSpeakers}, Direction::output);
    // With both switches on, one reconnection does two things: the headphones become the default
    // through the order, and their volume goes from the waking value back to 0.8.
    controller->setAutomation(true, true);
    plugHeadphones();
    controller->setVolume(0.8f, kHeadphones, Direction::output);
    unplugHeadphones();
    // Back with the volume it wakes up with; the remembered one is written and verified.
    plugHeadphones();
    EXPECT_EQ(defaultOutput(), kHeadphones);
    EXPECT_FLOAT_EQ(volumeOf(kHeadphones, AudioScope::output), 0.8f);
    EXPECT_FLOAT_EQ(controller->state().outputVolumes.at(kHeadphones), 0.8f);
}

TEST_F(AudioAutomation, AVolumeKeyRefreshesTheModelWithOneNoticeAndLeavesTheDefault) {
    start();
    controller->setAutomation(false, true);
    settle();
    // Reset after settle(), so notices from starting and from the switches are not counted with
    // the one under test.
    changes = 0;
    const int writes = sim.writeCount();
    // Changes the device from outside, as a volume key would. This call does not raise
    // writeCount(), so an unchanged count below shows that the controller wrote nothing in answer.
    sim.setScalar(kSpeakers, AudioSelector::volume, AudioScope::output, 0, 0.65f);
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(sim.writeCount(), writes);
    EXPECT_FLOAT_EQ(controller->state().outputVolumes.at(kSpeakers), 0.65f);
}

TEST_F(AudioAutomation, ForgettingAConnectedDeviceKeepsItOutUntilItReconnects) {
    start();
    plugHeadphones();
    // The device is still connected when it is forgotten, so the controller has to tell it from a
    // newcomer, or the next look at the device list would add it straight back.
    controller->forget(kHeadphones, Direction::output);
    EXPECT_THAT(controller->state().outputOrder, ::testing::Not(Contains(kHeadphones)));
    // Asking for the devices refreshes the list, and even that must not bring the forgotten one
    // in.
    EXPECT_THAT(uids(controller->devices(Direction::output)), ::testing::Not(Contains(kHeadphones)));
    unplugHeadphones();
    plugHeadphones();
    // The reconnection lifts the exclusion, and the device joins at the end like one that was not
    // known before.
    EXPECT_EQ(controller->state().outputOrder.back(), kHeadphones);
}

TEST_F(AudioAutomation, ForgettingTheOnlyInputWithPriorityOnReportsItMissing) {
    // The USB interface has an input too. Without it the microphone is the only input, and
    // forgetting that leaves priority with nothing to choose.
    sim.unplug(kUSB);
    start();
    controller->setAutomation(true, false);
    controller->forget(kMicrophone, Direction::input);
    settle();
    EXPECT_EQ(controller->automationFailures().at(Direction::input), "Audio device not found.");
    EXPECT_THAT(automationErrors, Contains("input:deviceNotFound"));
    EXPECT_THAT(journal(), Contains("automation failed direction=input error=deviceNotFound"));
}

TEST_F(AudioAutomation, SelectRefusesWhatItCannotMakeDefault) {
    start();
    // Plugged in and out again, so the headphones are known but absent. They are refused with the
    // same error as a UID that was not seen at all.
    plugHeadphones();
    unplugHeadphones();
    EXPECT_EQ(kindOf([&] { controller->select(kHeadphones, Direction::output); }), Kind::deviceNotFound);
    // The speakers are connected but have no input side, which is a different error from a missing
    // device.
    EXPECT_EQ(kindOf([&] { controller->select(kSpeakers, Direction::input); }), Kind::directionUnavailable);
    EXPECT_EQ(kindOf([&] { controller->select("never-seen", Direction::output); }), Kind::deviceNotFound);
    EXPECT_THAT(journal(), Contains("select failed direction=output error=deviceNotFound"));
}

TEST_F(AudioAutomation, ADefaultTheServerDoesNotTakeIsAFailureNotASuccess) {
    noticeWait = std::chrono::milliseconds(1);
    start();
    // The server reports no error for the write and simply keeps its old default, so only reading
    // the default back can show the failure.
    sim.setIgnoresDefaultWrites(true);
    EXPECT_EQ(kindOf([&] { controller->select(kUSB, Direction::output); }), Kind::readbackMismatch);
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    controller->setAutomation(true, false);
    // The same failure met by the automation is not thrown at the caller of setOrder or
    // setAutomation; it arrives in automationErrors.
    settle();
    EXPECT_THAT(automationErrors, Contains("output:readbackMismatch"));
}

// The simulated devices, except that once armed the server drops its default output right after
// it was read: the moment a server that came back leaves between its first choice and its
// session manager's.
class DefaultDroppedAfterOneRead final : public platform::audio::AudioDeviceSystem {
public:
    using ID = platform::audio::AudioObjectID;
    using Address = platform::audio::AudioPropertyAddress;

    // Keeps only a reference, so the simulator must outlive this object.
    explicit DefaultDroppedAfterOneRead(platform::audio::SimulatedAudioDevices& devices) : sim_(devices) {}
    // A count of 1 lets one true read through, 0 makes later reads answer that there is no
    // default, and -1 turns the whole effect off.
    void arm(bool on) { readsLeft_ = on ? 1 : -1; }

    // After arm(true), the first read of the default output takes the count from 1 to 0 and
    // returns the real device. The second finds 0 and returns the unknown object. Other reads pass
    // through and do not use up the count.
    platform::audio::AudioStatus readUInt32(ID object, const Address& address, std::uint32_t& value) override {
        if (object == platform::audio::kAudioSystemObject && address.selector == AudioSelector::defaultOutput &&
            readsLeft_ >= 0) {
            if (readsLeft_ == 0) {
                // The status stays 0: the read succeeds and its answer is "no device", which is
                // the case under test, not a failed read.
                value = platform::audio::kAudioUnknownObject;
                return 0;
            }
            --readsLeft_;
        }
        return sim_.readUInt32(object, address, value);
    }
    // From here on calls are passed straight to the simulator, so writes and listeners act on the
    // real simulated state while only the one read is altered.
    bool hasProperty(ID object, const Address& address) override { return sim_.hasProperty(object, address); }
    platform::audio::AudioStatus isSettable(ID object, const Address& address, bool& settable) override {
        return sim_.isSettable(object, address, settable);
    }
    platform::audio::AudioStatus readDeviceList(std::vector<ID>& devices) override {
        return sim_.readDeviceList(devices);
    }
    platform::audio::AudioStatus translateUID(const std::string& uid, ID& device) override {
        return sim_.translateUID(uid, device);
    }
    platform::audio::AudioStatus streamCount(ID device, AudioScope scope, std::uint32_t& count) override {
        return sim_.streamCount(device, scope, count);
    }
    platform::audio::AudioStatus channelLayout(ID device, AudioScope scope,
                                               std::vector<std::uint32_t>& channels) override {
        return sim_.channelLayout(device, scope, channels);
    }
    platform::audio::AudioStatus readRateRanges(ID device,
                                                std::vector<platform::audio::AudioRateRange>& ranges) override {
        return sim_.readRateRanges(device, ranges);
    }
    platform::audio::AudioStatus readString(ID object, const Address& address, std::string& value) override {
        return sim_.readString(object, address, value);
    }
    platform::audio::AudioStatus writeUInt32(ID object, const Address& address, std::uint32_t value) override {
        return sim_.writeUInt32(object, address, value);
    }
    platform::audio::AudioStatus readFloat32(ID object, const Address& address, float& value) override {
        return sim_.readFloat32(object, address, value);
    }
    platform::audio::AudioStatus writeFloat32(ID object, const Address& address, float value) override {
        return sim_.writeFloat32(object, address, value);
    }
    platform::audio::AudioStatus readFloat64(ID object, const Address& address, double& value) override {
        return sim_.readFloat64(object, address, value);
    }
    platform::audio::AudioStatus writeFloat64(ID object, const Address& address, double value) override {
        return sim_.writeFloat64(object, address, value);
    }
    platform::audio::AudioStatus addListener(ID object, const Address& address, platform::DispatchQueue& queue,
                                             Listener listener, ListenerToken& token) override {
        return sim_.addListener(object, address, queue, std::move(listener), token);
    }
    // The tokens come from the simulator's own addListener, so they can be handed back to it
    // unchanged.
    void removeListener(ListenerToken token) override { sim_.removeListener(token); }

private:
    platform::audio::SimulatedAudioDevices& sim_;
    int readsLeft_ = -1;
};

// The default gone at the automation's read-back is the server still choosing, not a device that
// is missing: nothing is reported, and the server's next choice brings the preferred device back.
TEST_F(AudioAutomation, ADefaultDroppedBetweenTheReadAndTheReadBackIsNoFailure) {
    DefaultDroppedAfterOneRead devices(sim);
    system = &devices;
    // The controller goes before the devices it reaches them through, however the test ends.
    const std::unique_ptr<void, std::function<void(void*)>> stopFirst(this, [this](void*) { stop(); });
    start();
    controller->setAutomation(true, false);
    settle();
    // Asks the simulator directly, past the wrapper, so this helper neither uses up an armed read
    // nor sees the dropped default.
    ASSERT_EQ(defaultOutput(), kSpeakers);

    devices.arm(true);
    // Setting the order makes the automation run: its first read sees the speakers, and the
    // read-back after that finds no default.
    controller->setOrder({kSpeakers, kUSB}, Direction::output);
    settle();
    EXPECT_TRUE(automationErrors.empty()) << automationErrors.front();
    EXPECT_TRUE(controller->automationFailures().empty());

    devices.arm(false);
    // Reads are true again, and the server comes back with the wrong device. The automation must
    // still be working after the dropped default and move it to the speakers.
    sim.setDefault(AudioScope::output, kUSB);
    settle();
    EXPECT_EQ(defaultOutput(), kSpeakers);
    EXPECT_TRUE(automationErrors.empty()) << automationErrors.front();
    EXPECT_THAT(journal(), Contains("priority verified changed=true direction=output"));
}

TEST_F(AudioAutomation, UnchangedSwitchesSendNoNotice) {
    start();
    controller->setAutomation(true, true);
    settle();
    changes = 0;
    // The same values a second time. Only this call falls after the reset, so a single notice
    // would show up here.
    controller->setAutomation(true, true);
    settle();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->automationState(), (UtilityAudioDeviceController::AutomationState{true, true}));
}

TEST_F(AudioAutomation, AnUnreachableServerIsReportedForBothDirections) {
    start();
    sim.setReachable(false);
    // Only outputs are asked for, yet the failed read has to be reported for inputs as well.
    controller->devices(Direction::output);
    settle();
    EXPECT_THAT(automationErrors, Contains("output:propertyReadFailed(-69)"));
    EXPECT_THAT(automationErrors, Contains("input:propertyReadFailed(-69)"));
    // A connected device cannot be looked up now, and the error says so instead of claiming that
    // the device is missing.
    EXPECT_EQ(kindOf([&] { controller->select(kSpeakers, Direction::output); }), Kind::propertyUnavailable);
}

TEST_F(AudioAutomation, NoticesAfterTheControllerIsGoneAreDropped) {
    start();
    const std::size_t listeners = sim.listenerCount();
    // Makes the zero below mean something: listeners were registered and then taken away.
    EXPECT_GT(listeners, 3u);
    stop();
    EXPECT_EQ(sim.listenerCount(), 0u);
    plugHeadphones();  // nothing left to hear it
}

}  // namespace
}  // namespace quillmar::utilities::audio::testing
