/*
 * Checks how UtilityAudioDeviceAccess lists devices and writes volume, against a
 * SimulatedAudioDevices that stands for the audio system. A test plugs devices in, may bend single
 * properties with setQuirk, calls the access object, then looks at the returned device, the kind
 * of error thrown or the values left in the simulation. The write tests turn on one rule: a value
 * must read back within a tolerance, and when a later element goes wrong the ones already written
 * get their old values again. The ScalarRestoreValues test needs no device, since the functions it
 * calls are static.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/Utilities/Audio/AudioDevicesFixture.h"

namespace quillmar::utilities::audio::testing {
namespace {

using Kind = UtilityAudioError::Kind;
using platform::audio::AudioObjectID;
using platform::audio::SimulatedAudioDevices;

// Each number in streams is the channel count of one stream, so {2} is a stereo device and {} has
// no output at all. The volume map is keyed by element, 0 for the main control and 1 upward for
// channels; the flag beside a value says whether it can be written.
SimulatedAudioDevice outputDevice(std::string uid, std::vector<std::uint32_t> streams,
                                  std::map<std::uint32_t, SimulatedAudioDevice::Scalar> volume) {
    SimulatedAudioDevice device;
    device.uid = uid;
    device.name = uid;
    device.outputStreams = std::move(streams);
    device.outputVolume = std::move(volume);
    return device;
}

class DeviceAccess : public ::testing::Test {
protected:
    // A missing device is a non-fatal failure here: the test goes on with a default device, so the
    // expectations after it may fail as well.
    UtilityAudioDevice only(const std::string& uid) {
        for (auto& device : access.liveDevices())
            if (device.uid == uid) return device;
        ADD_FAILURE() << uid << " not listed";
        return {};
    }

    // Both channels of a stereo device to one half.
    void writeHalf(AudioObjectID id) {
        access.writeScalarValues({{1, 0.5f}, {2, 0.5f}}, id, AudioSelector::volume, AudioScope::output, {1, 2});
    }

    // The simulation has to stay above access: members are built in this order and destroyed in
    // reverse, so access never sees a simulation that is not there.
    SimulatedAudioDevices sim;
    UtilityAudioDeviceAccess access{sim};
};

TEST_F(DeviceAccess, VolumeElementsFollowWhatIsWritable) {
    sim.plugIn(outputDevice("main-only", {2}, {{0, {0.4f, true}}}));
    sim.plugIn(outputDevice("stereo-channels", {2}, {{1, {0.2f, true}}, {2, {0.3f, true}}}));
    // A writable element 0 wins over the channels, so only {0, 0.7} is expected back and the two
    // 0.1 values are left out.
    sim.plugIn(outputDevice("main-and-channels", {2}, {{0, {0.7f, true}}, {1, {0.1f, true}}, {2, {0.1f, true}}}));
    sim.plugIn(outputDevice("mono-channel", {1}, {{1, {0.9f, true}}}));
    // Element 0 can be read but not written, so the choice falls to channels 1 and 2 at 0.6.
    sim.plugIn(outputDevice("main-read-only", {2}, {{0, {0.5f, false}}, {1, {0.6f, true}}, {2, {0.6f, true}}}));

    const auto mainOnly = only("main-only");
    EXPECT_EQ(mainOnly.outputVolume, 0.4f);
    EXPECT_EQ(mainOnly.outputVolumeElements, (UtilityAudioElementMap{{0, 0.4f}}));

    const auto stereo = only("stereo-channels");
    // Two channels without a main element give no single volume; 0.2 and 0.3 are not averaged.
    EXPECT_FALSE(stereo.outputVolume);
    EXPECT_EQ(stereo.outputVolumeElements, (UtilityAudioElementMap{{1, 0.2f}, {2, 0.3f}}));

    EXPECT_EQ(only("main-and-channels").outputVolumeElements, (UtilityAudioElementMap{{0, 0.7f}}));
    EXPECT_EQ(only("mono-channel").outputVolume, 0.9f);
    EXPECT_EQ(only("main-read-only").outputVolumeElements, (UtilityAudioElementMap{{1, 0.6f}, {2, 0.6f}}));
}

TEST_F(DeviceAccess, LeavesOutEqualiserDevicesAndDevicesWithoutStreams) {
    sim.plugIn(outputDevice("com.quillmar.eq.route", {2}, {{0, {0.5f, true}}}));
    sim.plugIn(outputDevice("no-streams", {}, {}));
    sim.plugIn(outputDevice("plain", {2}, {}));
    const auto devices = access.liveDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uid, "plain");
    EXPECT_TRUE(devices[0].isConnected);
    EXPECT_TRUE(devices[0].isAlive);
    EXPECT_FALSE(devices[0].outputVolumeElements);  // no volume control: absent, not a failure
}

TEST_F(DeviceAccess, AMismatchedChannelIsRolledBackAndReported) {
    const AudioObjectID id = sim.plugIn(outputDevice("stereo", {2}, {{1, {0.2f, true}}, {2, {0.3f, true}}}));
    // Channel 2 lands at 0.6 when asked for 0.5, which is a mismatch. With times at 1 the quirk is
    // spent by then, so the restore to 0.3 lands exactly.
    sim.setQuirk("stereo", {AudioSelector::volume, AudioScope::output, 2}, {.offset = 0.1, .times = 1});

    EXPECT_EQ(kindOf([&] { writeHalf(id); }), Kind::readbackMismatch);
    EXPECT_EQ(sim.device("stereo")->outputVolume.at(1).value, 0.2f);
    EXPECT_EQ(sim.device("stereo")->outputVolume.at(2).value, 0.3f);
}

TEST_F(DeviceAccess, AFailedRestoreIsARollbackFailure) {
    const AudioObjectID id = sim.plugIn(outputDevice("stereo", {2}, {{1, {0.2f, true}}, {2, {0.3f, true}}}));
    sim.setQuirk("stereo", {AudioSelector::volume, AudioScope::output, 2}, {.offset = 0.1, .times = 1});
    // Channel 1 takes the new value, then restores 0.05 off.
    sim.setQuirk("stereo", {AudioSelector::volume, AudioScope::output, 1}, {.offset = 0.05, .afterWrites = 1});
    // The restore of channel 1 asks for 0.2 and gets 0.25, beyond the 0.03 tolerance. The failed
    // rollback is then reported in place of the mismatch that started it.
    EXPECT_EQ(kindOf([&] { writeHalf(id); }), Kind::rollbackFailed);
    // Every written element was still attempted: channel 2 is back where it was.
    EXPECT_EQ(sim.device("stereo")->outputVolume.at(2).value, 0.3f);
}

TEST_F(DeviceAccess, ARestoreThatHoldsReportsTheOriginalFailure) {
    const AudioObjectID id = sim.plugIn(outputDevice("stereo", {2}, {{1, {0.2f, true}}, {2, {0.3f, true}}}));
    // Channel 2 refuses the new value but takes nothing else, so only channel 1 is restored.
    sim.setQuirk("stereo", {AudioSelector::volume, AudioScope::output, 2}, {.writeStatus = -7});
    // Keeps the whole error instead of using kindOf, because the status -7 must survive the
    // rollback too.
    const auto error = [&]() -> std::optional<UtilityAudioError> {
        try {
            access.writeScalarValues({{1, 0.5f}, {2, 0.5f}}, id, AudioSelector::volume, AudioScope::output, {1, 2});
        } catch (const UtilityAudioError& caught) {
            return caught;
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, UtilityAudioError(Kind::propertyWriteFailed, -7));
    EXPECT_EQ(sim.device("stereo")->outputVolume.at(1).value, 0.2f);
}

TEST_F(DeviceAccess, AFirstWriteThatFailsWritesNothingBack) {
    const AudioObjectID id = sim.plugIn(outputDevice("stereo", {2}, {{1, {0.2f, true}}, {2, {0.3f, true}}}));
    sim.setQuirk("stereo", {AudioSelector::volume, AudioScope::output, 1}, {.writeStatus = -9});
    EXPECT_EQ(kindOf([&] { writeHalf(id); }), Kind::propertyWriteFailed);
    // The refused write counts as the one attempt: channel 2 is not tried, and channel 1, which
    // never changed, is not restored.
    EXPECT_EQ(sim.writeCount(), 1);
}

TEST_F(DeviceAccess, AReadBackOffByExactlyTheToleranceHolds) {
    const AudioObjectID id = sim.plugIn(outputDevice("main", {2}, {{0, {0.2f, true}}}));
    sim.setQuirk("main", {AudioSelector::volume, AudioScope::output, 0}, {.offset = 0.03});
    // The result holds what the device reads back, 0.53, not the 0.5 that was asked for.
    const auto written = access.writeScalarValues({{0, 0.5f}}, id, AudioSelector::volume, AudioScope::output, {0});
    EXPECT_NEAR(written.at(0), 0.53f, 1e-6);
}

TEST_F(DeviceAccess, UnknownDevicesAndMissingPropertiesHaveTheirOwnErrors) {
    const AudioObjectID id = sim.plugIn(outputDevice("plain", {2}, {}));
    EXPECT_EQ(kindOf([&] { access.deviceID("gone"); }), Kind::deviceNotFound);
    EXPECT_EQ(kindOf([&] { access.scalarElements(id, AudioSelector::volume, AudioScope::output, true); }),
              Kind::propertyUnavailable);
    // Comes last because the simulation stays unreachable from here on. An unreachable system must
    // throw, not look like an empty device list.
    sim.setReachable(false);
    EXPECT_EQ(kindOf([&] { access.liveDevices(); }), Kind::propertyReadFailed);
}

TEST(ScalarRestoreValues, RestoresOnlyWhatStillFitsTheDevice) {
    using A = UtilityAudioDeviceAccess;
    // A volume outside 0 to 1 is refused, not clamped.
    EXPECT_FALSE(A::scalarRestoreValues(1.2f, std::nullopt, {0}));
    EXPECT_EQ(A::scalarRestoreValues(0.4f, std::nullopt, {0}), (UtilityAudioElementMap{{0, 0.4f}}));
    // The snapshot was taken from channels 1 and 2 but the device now offers only element 0.
    // Nothing is restored, although 0.3 would suit both.
    EXPECT_FALSE(A::scalarRestoreValues(0.3f, UtilityAudioElementMap{{1, 0.3f}, {2, 0.3f}}, {0}));
    EXPECT_EQ(A::scalarRestoreValues(0.3f, UtilityAudioElementMap{{1, 0.2f}, {2, 0.4f}}, {1, 2}),
              (UtilityAudioElementMap{{1, 0.2f}, {2, 0.4f}}));
    // One value out of range, here 1.5, discards the whole snapshot, the good 0.4 included.
    EXPECT_FALSE(A::scalarRestoreValues(0.3f, UtilityAudioElementMap{{1, 1.5f}, {2, 0.4f}}, {1, 2}));
    // A single volume is not spread over two channels when no element values were kept.
    EXPECT_FALSE(A::scalarRestoreValues(0.3f, std::nullopt, {1, 2}));
    EXPECT_TRUE(A::scalarSnapshotsMatch({{1, 0.5f}}, {{1, 0.53f}}, 0.03f));
    // Equal values do not match when they belong to different elements.
    EXPECT_FALSE(A::scalarSnapshotsMatch({{1, 0.5f}}, {{2, 0.5f}}, 0.03f));
}

}  // namespace
}  // namespace quillmar::utilities::audio::testing
