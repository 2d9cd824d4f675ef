/*
 * Checks the saved form of the audio state, the error and name helpers beside it, and how the
 * controller loads that state when it starts. The UtilityAudioState tests work on values alone:
 * encoded() gives JSON text, and decode() gives a state or nothing. The ControllerStartup tests
 * put bytes under defaultsKey or let a first run save them, then start the controller over the
 * fixture's simulated devices and compare its state with what is stored. Devices must be unplugged
 * before start() when a test depends on their absence, since a starting controller adds the live
 * ones to its state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/Audio/AudioDevicesFixture.h"

namespace quillmar::utilities::audio::testing {
namespace {

// The volumes are sums of powers of two, so they pass from float to JSON and back without rounding
// and can be compared exactly. outputVolume is left unset on purpose: the round trip test looks
// for its missing key.
UtilityAudioDevice usbDevice() {
    UtilityAudioDevice device;
    device.uid = kUSB;
    device.name = "USB Audio Interface";
    device.transport = 0x75736220;
    device.supportsOutput = true;
    device.supportsInput = true;
    device.isConnected = true;
    device.isAlive = true;
    device.outputVolumeElements = UtilityAudioElementMap{{1, 0.5f}, {2, 0.25f}};
    device.inputVolume = 0.75f;
    device.inputVolumeElements = UtilityAudioElementMap{{0, 0.75f}};
    return device;
}

TEST(UtilityAudioState, RoundTripsEveryFieldWithElementMapsAsFlatArrays) {
    UtilityAudioState state;
    state.outputOrder = {kUSB, kSpeakers};
    state.inputOrder = {kMicrophone};
    state.excludedOutput = {kSpeakers};
    state.remembered[kUSB] = usbDevice();
    state.outputVolumes[kUSB] = 0.375f;
    state.outputVolumeElements = std::map<std::string, UtilityAudioElementMap>{{kUSB, {{1, 0.5f}, {2, 0.25f}}}};

    const std::string bytes = state.encoded();
    EXPECT_EQ(UtilityAudioState::decode(bytes), state);
    const auto json = nlohmann::json::parse(bytes);
    // Element and value alternate in one array, so {1: 0.5, 2: 0.25} becomes four numbers. JSON
    // object keys would have to be strings.
    EXPECT_EQ(json["outputVolumeElements"][kUSB], nlohmann::json::parse("[1, 0.5, 2, 0.25]"));
    EXPECT_EQ(json["remembered"][kUSB]["outputVolumeElements"], nlohmann::json::parse("[1, 0.5, 2, 0.25]"));
    // Absent optionals are left out, not written as null.
    EXPECT_FALSE(json["remembered"][kUSB].contains("outputVolume"));
    EXPECT_FALSE(json.contains("inputVolumeElements"));
}

TEST(UtilityAudioState, ADeviceNameThatIsNotUTF8StillSaves) {
    UtilityAudioState state;
    UtilityAudioDevice device = usbDevice();
    // The bytes 0xff and 0xfe never occur in valid UTF-8, and nlohmann::json throws on such text
    // when dumping with its default settings. The space after them also ends the second hex
    // escape, which would otherwise swallow any hex digit that followed.
    device.name = "USB \xff\xfe Interface";  // as a broken driver may report it
    state.remembered[kUSB] = device;
    std::string bytes;
    ASSERT_NO_THROW(bytes = state.encoded());
    const auto decoded = UtilityAudioState::decode(bytes);
    ASSERT_TRUE(decoded);
    // Only the uid is compared, because the name need not come back byte for byte.
    EXPECT_EQ(decoded->remembered.at(kUSB).uid, kUSB);
}

TEST(UtilityAudioState, MissingElementMemoryStaysAbsent) {
    // The two element maps are the only keys left out. They must decode as absent, not as empty
    // maps, and encoding the state again must not add them.
    const auto state = UtilityAudioState::decode(
        R"({"outputOrder":[],"inputOrder":[],"excludedOutput":[],"excludedInput":[],"remembered":{},)"
        R"("outputVolumes":{"a":0.5},"inputVolumes":{}})");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->outputVolumeElements);
    EXPECT_FALSE(state->inputVolumeElements);
    const auto json = nlohmann::json::parse(state->encoded());
    EXPECT_FALSE(json.contains("outputVolumeElements"));
    EXPECT_FALSE(json.contains("inputVolumeElements"));
}

TEST(UtilityAudioState, DamagedRecordsDoNotDecode) {
    // Holds the required keys except remembered, without the outer braces, so that a case can
    // close the object as it is or append the one part that is wrong.
    const std::string base =
        R"("outputOrder":[],"inputOrder":[],"excludedOutput":[],"excludedInput":[],"outputVolumes":{},"inputVolumes":{})";
    for (const std::string& damaged : {
             // The second text is valid JSON but an array, so parsing alone does not make a record
             // acceptable.
             std::string("not json"), std::string("[]"),
             "{" + base + "}",                                                             // remembered missing
             "{" + base + R"(,"remembered":[]})",                                          // wrong type
             "{" + base + R"(,"remembered":{},"outputVolumeElements":{"a":[1,0.5,2]}})",   // odd length
             "{" + base + R"(,"remembered":{},"outputVolumeElements":{"a":[-1,0.5]}})",    // negative element
             "{" + base + R"(,"remembered":{"a":{"uid":"a","name":"A","transport":0}}})",  // device keys missing
         }) {
        EXPECT_FALSE(UtilityAudioState::decode(damaged)) << damaged;
    }
}

TEST(UtilityAudioState, ErrorsDescribeThemselvesAndCompareByCaseAndStatus) {
    using K = UtilityAudioError::Kind;
    EXPECT_STREQ(UtilityAudioError(K::propertyReadFailed, -50).what(), "CoreAudio read failed (-50).");
    // A status of 0 is still printed for the kinds that carry one.
    EXPECT_STREQ(UtilityAudioError(K::propertyWriteFailed, 0).what(), "CoreAudio write failed (0).");
    EXPECT_STREQ(UtilityAudioError(K::deviceNotFound).what(), "Audio device not found.");
    EXPECT_STREQ(UtilityAudioError(K::sampleRateUnavailable).what(),
                 "현재 출력 장치에서 이 샘플레이트를 설정할 수 없습니다.");
    EXPECT_EQ(UtilityAudioError(K::propertyReadFailed, -50).caseDescription(), "propertyReadFailed(-50)");
    EXPECT_EQ(UtilityAudioError(K::rollbackFailed).caseDescription(), "rollbackFailed");
    EXPECT_EQ(UtilityAudioError(K::propertyReadFailed, 1), UtilityAudioError(K::propertyReadFailed, 1));
    // The same kind with another status is a different error.
    EXPECT_FALSE(UtilityAudioError(K::propertyReadFailed, 1) == UtilityAudioError(K::propertyReadFailed, 2));
    EXPECT_EQ(UtilityErrorReport::of(UtilityAudioError(K::deviceNotFound)).typeName, "UtilityAudioError");

    UtilityOutputSampleRateSnapshot a{"x", "X", 48000, {48000}, true, 1};
    UtilityOutputSampleRateSnapshot b = a;
    // The generation takes part in equality, so two snapshots with the same device and rates still
    // differ after a new one is taken.
    b.generation = 2;
    EXPECT_FALSE(a == b);
}

TEST(UtilityAudioState, NamesSortAsAFileBrowserSortsThem) {
    // Runs of digits compare as numbers: 2 comes before 10, while plain character order would put
    // the 1 of 10 first.
    EXPECT_LT(compareDeviceNames("Device 2", "Device 10"), 0);
    EXPECT_LT(compareDeviceNames("alpha", "Beta"), 0);
    // Names that differ only in case compare as 0, so a sort needs another key if their order
    // matters.
    EXPECT_EQ(compareDeviceNames("USB", "usb"), 0);
    // The leading zero does not count: 02 and 2 tie as numbers, and then b sorts after a.
    EXPECT_GT(compareDeviceNames("Speakers 02b", "Speakers 2a"), 0);
    EXPECT_TRUE(isPrivateEQDevice("com.quillmar.eq.route"));
    EXPECT_TRUE(isPrivateEQDevice("com.quillmar.eqlab.x"));
    // Starts with the same letters as the equaliser uids but must not be hidden, so a bare
    // com.quillmar.eq prefix would be too wide a test.
    EXPECT_FALSE(isPrivateEQDevice("com.quillmar.equal"));
}

using ControllerStartup = AudioDevicesFixture;

TEST_F(ControllerStartup, DropsTheEqualiserDevicesFromStoredStateAndSavesTheCleanedState) {
    UtilityAudioState stored;
    stored.outputOrder = {"com.quillmar.eq.route-1", kSpeakers};
    stored.excludedOutput = {"com.quillmar.eqlab.tap"};
    stored.outputVolumes = {{"com.quillmar.eq.route-1", 0.5f}};
    const std::string bytes = stored.encoded();
    defaults.setData(std::string(UtilityAudioState::defaultsKey),
                     std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

    start(false);
    // The route device is gone, the stored speakers keep their place, and the plugged-in USB
    // device, unknown to the stored state, is added behind them.
    EXPECT_EQ(controller->state().outputOrder, (std::vector<std::string>{kSpeakers, kUSB}));
    // This substring covers both the eq.route and the eqlab uids, so one search checks the order,
    // the exclusions and the volumes.
    EXPECT_EQ(storedState().find("com.quillmar.eq"), std::string::npos);
}

TEST_F(ControllerStartup, ADamagedStoredStateIsReplacedByTheEmptyStateAtOnce) {
    defaults.setData(std::string(UtilityAudioState::defaultsKey), {'{', 'x'});
    // With any device left in, the controller would list it and the state could not equal the
    // empty one.
    sim.unplug(kUSB);
    sim.unplug(kSpeakers);
    sim.unplug(kMicrophone);
    start(false);
    EXPECT_EQ(controller->state(), UtilityAudioState{});
    // The damaged bytes must be overwritten, not merely ignored: decode() would give nothing for
    // them and the comparison would fail.
    EXPECT_EQ(UtilityAudioState::decode(storedState()), UtilityAudioState{});
}

TEST_F(ControllerStartup, StateSurvivesARestart) {
    start();
    controller->setOrder({kUSB, kSpeakers}, Direction::output);
    controller->setIncluded(false, kSpeakers, Direction::output);
    controller->setVolume(0.8f, kSpeakers, Direction::output);
    // A copy by value, so the second run cannot alter what it is compared with.
    const UtilityAudioState before = controller->state();
    stop();

    // Removed between the runs, so whatever the second run knows about this device can only come
    // from the stored state.
    sim.unplug(kUSB);
    start();
    const UtilityAudioState after = controller->state();
    EXPECT_EQ(after.outputOrder, before.outputOrder);
    EXPECT_EQ(after.excludedOutput, before.excludedOutput);
    EXPECT_EQ(after.outputVolumes, before.outputVolumes);
    // The device that is gone is still remembered, as disconnected.
    ASSERT_TRUE(after.remembered.contains(kUSB));
    EXPECT_FALSE(after.remembered.at(kUSB).isConnected);
    EXPECT_FALSE(after.remembered.at(kUSB).isAlive);
    EXPECT_FALSE(controller->isIncluded(kSpeakers, Direction::output));
}

}  // namespace
}  // namespace quillmar::utilities::audio::testing
