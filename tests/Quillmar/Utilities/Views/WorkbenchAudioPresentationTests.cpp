// The audio section's and the sample-rate card's rules without widgets: dropping rows, the
// merge with what the model reads, the pending volumes, what each row offers and what the card
// lists and allows.
#include <gtest/gtest.h>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioPresentation.h"

namespace quillmar::utilities::views::presentation {
namespace {

using uikit::DS;
using F = UtilityBackendFeatureID;
using RowControl = AudioRowView::Control;

// Without an output value the device reports no volume, which is not the same as a volume of 0.
// The input volume isn't set here; a test that needs one assigns it afterwards.
AudioDevice device(std::string uid, std::optional<float> output = std::nullopt, bool connected = true) {
    AudioDevice d;
    d.uid = uid;
    d.name = "Device " + uid;
    d.isConnected = connected;
    d.outputVolume = output;
    return d;
}

// Keeps the given order, which stands for the model's order. The devices are connected and report
// no output volume.
std::vector<AudioDevice> devices(std::initializer_list<const char*> uids) {
    std::vector<AudioDevice> list;
    for (const char* uid : uids) list.push_back(device(uid));
    return list;
}

// Joins the uids without a separator, so an order can be compared as one word. This is unambiguous
// because the tests that use it have one-letter uids.
std::string order(const UtilityAudioSectionState& state) {
    std::string uids;
    for (const auto& row : state.rows()) uids += row.uid;
    return uids;
}

// Merging into a state that has no rows yet appends the whole list, so the rows start out in the
// given order.
UtilityAudioSectionState shown(std::initializer_list<const char*> uids) {
    UtilityAudioSectionState state;
    state.synchronizeAudioRows(devices(uids));
    return state;
}

TEST(WorkbenchAudioPresentation, ADroppedRowLandsInFrontOfItsTargetAndRefusedDropsChangeNothing) {
    // moved is what the call returns, not whether the order changed: B dropped onto C is accepted
    // and returns true, although the rows end up as they were.
    struct Case {
        const char* source;
        const char* target;
        bool moved;
        const char* after;
    };
    // Dropping A onto D takes A out, leaving BCDE, and puts it in front of D, which gives BCADE.
    // The rule is the same in both directions: E onto B also lands in front of B.
    for (const auto& c : std::vector<Case>{
             {"A", "D", true, "BCADE"},   // the first onto the fourth: between the third and the fourth
             {"E", "B", true, "AEBCD"},   // the fifth onto the second: between the first and the second
             {"C", "A", true, "CABDE"},   // to the top
             {"B", "C", true, "ABCDE"},   // onto the row below it: in front of it, where it was
             {"A", "A", false, "ABCDE"},  // onto itself
             {"X", "B", false, "ABCDE"},  // a text that names no listed device
             {"", "B", false, "ABCDE"},
             {"B", "X", false, "ABCDE"},  // a target gone meanwhile: the row goes back where it was
             {"E", "X", false, "ABCDE"},
         }) {
        // A new state for each case, so that an accepted move does not carry over into the next
        // one.
        auto state = shown({"A", "B", "C", "D", "E"});
        EXPECT_EQ(state.moveAudioDevice(c.source, c.target), c.moved) << c.source << " onto " << c.target;
        EXPECT_EQ(order(state), c.after) << c.source << " onto " << c.target;
    }
}

// from is a row's index and to is a gap between rows, counted before the row is taken out, so five
// rows have gaps 0 to 5. For {1, 3}, B leaves and goes between C and D, giving ACBDE; once B is
// out, that gap is index 2.
TEST(WorkbenchAudioPresentation, ARowDroppedBetweenRowsMovesByOffsets) {
    struct Case {
        std::size_t from, to;
        bool moved;
        const char* after;
    };
    // Gaps 2 and 3 are the two sides of row 2, so either leaves it in place and is reported as not
    // moved, unlike a drop by uid in front of the next row. Row 5 and gap 6 lie just past the last
    // valid values and are refused.
    for (const auto& c : std::vector<Case>{{0, 5, true, "BCDEA"},
                                           {4, 0, true, "EABCD"},
                                           {1, 3, true, "ACBDE"},
                                           {2, 2, false, "ABCDE"},
                                           {2, 3, false, "ABCDE"},
                                           {5, 0, false, "ABCDE"},
                                           {0, 6, false, "ABCDE"}}) {
        auto state = shown({"A", "B", "C", "D", "E"});
        EXPECT_EQ(state.moveAudioRow(c.from, c.to), c.moved) << c.from << " to " << c.to;
        EXPECT_EQ(order(state), c.after) << c.from << " to " << c.to;
    }
}

TEST(WorkbenchAudioPresentation, AModelRefreshKeepsTheUsersOrderDropsVanishedRowsAndAppendsNewOnes) {
    auto state = shown({"A", "B", "C"});
    // Gives the screen an order that the model doesn't have, so the refresh can show which of the
    // two wins.
    ASSERT_TRUE(state.moveAudioDevice("C", "A"));
    ASSERT_EQ(order(state), "CAB");
    auto fresh = devices({"A", "C", "D"});
    fresh[0].name = "Renamed";
    state.synchronizeAudioRows(fresh);
    // C and A keep their places on screen, B is gone from the reading, and D is new and goes to
    // the end. The model's own order would have been ACD.
    EXPECT_EQ(order(state), "CAD");
    // A is first in the fresh list but second on screen. The merge takes the position from the old
    // rows and the contents from the new reading.
    EXPECT_EQ(state.rows()[1].name, "Renamed") << "kept rows carry the fresh reading";

    // A direction switch shows the model's order of the other direction, not a merge.
    state.switchDirection(AudioDirection::input, devices({"M", "A"}));
    EXPECT_EQ(state.direction(), AudioDirection::input);
    // A merge would have kept the known A in front and appended M, giving AM. MA shows that the
    // old rows were discarded.
    EXPECT_EQ(order(state), "MA");
    // Forgetting a device takes the model's list as it is, dropping the on-screen order.
    state.replaceRows(devices({"A", "M"}));
    // Here a merge would have kept MA, since both devices are already listed.
    EXPECT_EQ(order(state), "AM");
}

// A pending volume takes precedence over the device's reported one, which takes precedence over 0.
// Pending values are kept per direction and uid.
TEST(WorkbenchAudioPresentation, PendingVolumesFollowTheReportedOnesAndTheSliderReadsThem) {
    UtilityAudioSectionState state;
    const auto speakers = device("S", 0.567f), usb = device("U", 0.5f), silent = device("N");
    EXPECT_DOUBLE_EQ(state.audioVolume(silent, AudioDirection::output), 0) << "no volume at all reads 0";
    // The device stores a float, and 0.567f widened to double is not exactly 0.567, hence the
    // tolerance.
    EXPECT_NEAR(state.audioVolume(speakers, AudioDirection::output), 0.567, 1e-6) << "no pending value: the device's";
    // The percentage is cut off, not rounded: 56.7 reads as 56%.
    EXPECT_EQ(volumePercentText(state.audioVolume(speakers, AudioDirection::output)), "56%");

    state.setAudioVolume(speakers, AudioDirection::output, 0.8);
    state.setAudioVolume(silent, AudioDirection::output, 0.3);
    EXPECT_DOUBLE_EQ(state.audioVolume(speakers, AudioDirection::output), 0.8);
    // Drafts are doubles and the value to apply is a float, so the comparison is with 0.8f.
    EXPECT_EQ(state.volumeToApply(speakers, AudioDirection::output), 0.8f);
    EXPECT_EQ(state.volumeToApply(usb, AudioDirection::output), 0.5f) << "nothing pending: the device's own";
    // With neither a draft nor a reported volume there is nothing to apply. The result is nullopt,
    // whereas the slider's reading falls back to 0, so the caller can tell a missing volume from
    // silence.
    EXPECT_EQ(state.volumeToApply(device("Q"), AudioDirection::output), std::nullopt);
    EXPECT_TRUE(state.volumeDrafts().contains("output:S"));

    // A republish resets what was not applied to what the device reports; a device without a
    // volume keeps its entry, and nothing is removed.
    state.synchronizeAudioVolumeDrafts({device("S", 0.25f), silent});
    // The speakers object still reports 0.567, so 0.25 can only come from the draft, which the
    // republish changed from 0.8.
    EXPECT_DOUBLE_EQ(state.audioVolume(speakers, AudioDirection::output), 0.25);
    EXPECT_DOUBLE_EQ(state.volumeDrafts().at("output:N"), 0.3);
    // The entries are S and N. The usb device was read but never set or republished, and reading
    // creates no entry.
    EXPECT_EQ(state.volumeDrafts().size(), 2u);

    // Input volumes are keyed apart and seeded only in their direction.
    auto mic = device("S");
    // The microphone deliberately shares the uid "S" with the speakers, so without the direction
    // in the key its volume would overwrite theirs.
    mic.inputVolume = 0.4f;
    state.switchDirection(AudioDirection::input, {mic});
    // Switching the direction fills the drafts by itself; no separate call to synchronise them is
    // needed.
    EXPECT_DOUBLE_EQ(state.volumeDrafts().at("input:S"), 0.4f);
    EXPECT_DOUBLE_EQ(state.volumeDrafts().at("output:S"), 0.25);
    EXPECT_EQ(audioDraftKey(AudioDirection::input, "x"), "input:x");
}

TEST(WorkbenchAudioPresentation, EachRowOffersWhatItsFeatureAndStateAllow) {
    struct Case {
        const char* what;
        F feature;
        AudioDevice device;
        // The two facts are, in order, whether the device is included and whether it is the
        // default.
        AudioRowFacts facts;
        RowControl control;
        std::string_view status;
    };
    // The priority list offers a button when the device is connected, included and not yet the
    // default. The volume list ignores inclusion but checks the connection first, so a
    // disconnected device shows as such even though it has a volume of 0.5. Exclusion has no
    // status text of its own: such a row reads like another connected one.
    const std::vector<Case> cases{
        {"priority, another connected included device",
         F::audioPriority,
         device("A"),
         {true, false},
         RowControl::makeDefault,
         "utility.ui.90704df749"},
        {"priority, the default",
         F::audioPriority,
         device("A"),
         {true, true},
         RowControl::none,
         "utility.ui.b8c3080b25"},
        {"priority, excluded",
         F::audioPriority,
         device("A"),
         {false, false},
         RowControl::none,
         "utility.ui.90704df749"},
        {"priority, disconnected",
         F::audioPriority,
         device("A", 0.5f, false),
         {true, false},
         RowControl::none,
         "utility.ui.85426a6889"},
        {"volume, disconnected with a volume",
         F::audioVolume,
         device("A", 0.5f, false),
         {true, false},
         RowControl::disconnected,
         "utility.ui.85426a6889"},
        {"volume, connected without a volume",
         F::audioVolume,
         device("A"),
         {true, false},
         RowControl::noVolume,
         "utility.ui.90704df749"},
        {"volume, connected excluded with a volume",
         F::audioVolume,
         device("A", 0.5f),
         {false, false},
         RowControl::volume,
         "utility.ui.90704df749"},
        {"volume, the default",
         F::audioVolume,
         device("A", 0.5f),
         {true, true},
         RowControl::volume,
         "utility.ui.b8c3080b25"},
    };
    const UtilityAudioSectionState state;
    for (const auto& c : cases) {
        const auto view = audioRowView(c.feature, c.device, c.facts, state);
        EXPECT_EQ(view.control, c.control) << c.what;
        EXPECT_EQ(view.statusKey, c.status) << c.what;
        // The addresses are compared, so the view has to point at the very colour object that DS
        // returns by reference, not at a copy. Being the default is what turns the status green.
        EXPECT_EQ(view.statusColor, c.facts.isDefault ? &DS::green() : &DS::textSec()) << c.what;
        // Only inclusion dims the name. A disconnected device that is included keeps full opacity.
        EXPECT_DOUBLE_EQ(view.nameOpacity, c.facts.included ? 1.0 : 0.5) << c.what;
    }
    const auto volume = audioRowView(F::audioVolume, device("A", 0.567f), {true, false}, state);
    EXPECT_EQ(volume.percentText, "56%");
}

TEST(WorkbenchAudioPresentation, RatesReadInKilohertz) {
    // The rate is divided by 1000 and written with just the decimals it needs: 48000 gives 48,
    // 88200 gives 88.2 and 11025 gives 11.025. Zero is labelled like any other rate.
    for (const auto& [hertz, label] : std::vector<std::pair<double, std::string>>{{48000, "48 kHz"},
                                                                                  {88200, "88.2 kHz"},
                                                                                  {44100, "44.1 kHz"},
                                                                                  {176400, "176.4 kHz"},
                                                                                  {32000, "32 kHz"},
                                                                                  {11025, "11.025 kHz"},
                                                                                  {0, "0 kHz"}})
        EXPECT_EQ(sampleRateLabel(hertz), label) << hertz;
}

TEST(WorkbenchAudioPresentation, TheCardListsTheDevicesRatesAndACurrentRateOutsideThem) {
    audio::UtilityOutputSampleRateSnapshot snapshot{"usb", "USB DAC", 48000, {48000, 88200, 96000}, true, 1};
    // The state holds a pointer to the snapshot, so the changes made to snapshot below show up in
    // the next view without the state being rebuilt. The snapshot has to outlive the state.
    SampleRateCardState state{.snapshot = &snapshot, .selected = 48000, .message = std::nullopt};
    const auto labels = [](const SampleRateCardView& view) {
        std::vector<std::string> all;
        for (const auto& option : view.options) all.push_back(option.label);
        return all;
    };
    auto view = sampleRateCardView(state, "%s · %s", "none");
    // The current rate, 48000, is already among the device's rates and is not listed a second
    // time.
    EXPECT_EQ(labels(view), (std::vector<std::string>{"48 kHz", "88.2 kHz", "96 kHz"}));
    // The format's first placeholder takes the device name and the second the label of the current
    // rate.
    EXPECT_EQ(view.deviceLine, "USB DAC · 48 kHz");
    EXPECT_EQ(view.deviceName, "USB DAC");
    EXPECT_TRUE(view.pickerEnabled);
    // Applying depends on canApply, which isn't set yet; the picker being enabled is not enough.
    // The disabled button is drawn at 0.45.
    EXPECT_FALSE(view.applyEnabled);
    EXPECT_DOUBLE_EQ(view.applyOpacity, 0.45);

    // The device now runs at a rate missing from its own list. The rate is added as an option, so
    // the picker can still show what is in use.
    snapshot.currentRate = 32000;
    view = sampleRateCardView(state, "%s · %s", "none");
    EXPECT_EQ(labels(view), (std::vector<std::string>{"32 kHz", "48 kHz", "88.2 kHz", "96 kHz"}));
    EXPECT_DOUBLE_EQ(view.options.front().rate, 32000);

    state.canApply = true;
    state.message = "failed";
    // hasError decides the message's colour. The progress message further down has no error set
    // and stays in the secondary colour.
    state.hasError = true;
    view = sampleRateCardView(state, "%s · %s", "none");
    EXPECT_TRUE(view.applyEnabled);
    EXPECT_DOUBLE_EQ(view.applyOpacity, 1.0);
    EXPECT_EQ(view.message, "failed");
    EXPECT_EQ(view.messageColor, &DS::red());

    // Assigning a whole new state also returns canApply and hasError to their defaults, so nothing
    // from the error case carries over.
    state = {.snapshot = &snapshot, .selected = 0, .busy = true, .message = "applying"};
    view = sampleRateCardView(state, "%s · %s", "none");
    // The snapshot is still settable at this point, so the running apply alone disables the
    // picker.
    EXPECT_FALSE(view.pickerEnabled) << "not while an apply runs";
    EXPECT_TRUE(view.showsProgress);
    EXPECT_EQ(view.messageColor, &DS::textSec());

    // The opposite case: nothing is running, but a device whose rate can't be set keeps the picker
    // disabled too.
    snapshot.isSettable = false;
    view = sampleRateCardView(SampleRateCardState{.snapshot = &snapshot, .message = std::nullopt}, "%s · %s", "none");
    EXPECT_FALSE(view.pickerEnabled);

    // Without a snapshot the list still has one entry, the given "none" text with rate 0, so the
    // picker is not empty. There is no device line, and both controls are disabled.
    view = sampleRateCardView({}, "%s · %s", "none");
    // Has to stop the test on failure, because the next lines index the first option.
    ASSERT_EQ(view.options.size(), 1u);
    EXPECT_EQ(view.options[0].label, "none");
    EXPECT_DOUBLE_EQ(view.options[0].rate, 0);
    EXPECT_FALSE(view.deviceLine);
    EXPECT_FALSE(view.pickerEnabled);
    EXPECT_FALSE(view.applyEnabled);
}

}  // namespace
}  // namespace quillmar::utilities::views::presentation
