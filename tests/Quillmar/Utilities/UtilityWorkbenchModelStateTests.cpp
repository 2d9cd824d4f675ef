/*
 * Checks what a newly created workbench model takes over from the settings store, and what it
 * falls back to when a stored value is absent or malformed. The tests write under the
 * "utility.workbench" keys of the fixture's defaults first and call makeModel() second, because
 * the model reads them while it is being created. They then compare the values its areas publish.
 * A second makeModel() in the same test reads the same defaults again, so the loops over cases
 * have to reset what the round before left there. The error-mark test works on a live model
 * instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using utilities::UtilityLanguageSwitchKey;
using json = nlohmann::json;

class WorkbenchModelStateTest : public testing::WorkbenchModelFixture {};

// These are text keys, not shown texts. en() turns one into the expected English status, while
// under language "ko" the tests expect "ko:" followed by the key itself.
constexpr std::string_view kOn = "utility.ui.414f13ede8";
constexpr std::string_view kOff = "utility.ui.6609ccb10f";

// The rows drawn with a switch, as the areas list them.
std::vector<F> switchRows(const UtilityWorkbenchModel& model) {
    std::vector<F> rows;
    // A configurable toggle counts as well as a plain one, so the result names the rows that must
    // have an on or off status straight after creation.
    for (const auto& row : model.features())
        if (row.control == WorkbenchControl::toggle || row.control == WorkbenchControl::configurableToggle)
            rows.push_back(row.id);
    return rows;
}

TEST_F(WorkbenchModelStateTest, WithNothingStoredEverySwitchIsOffAndTheDefaultsHold) {
    auto& m = makeModel();
    // Off is held as absence here: a switch with nothing stored gets no false entry, yet the
    // status map checked below still shows it as off.
    EXPECT_TRUE(m.toggles().value().empty());
    EXPECT_EQ(m.keyboards().languageKey().value(), UtilityLanguageSwitchKey::function);
    EXPECT_EQ(m.keyboards().repeatSpeed().value(), 2);
    EXPECT_EQ(m.keyboards().repeatDelay().value(), 15);
    EXPECT_EQ(m.pointer().scrollSpeed().value(), 0.5);
    EXPECT_EQ(m.pointer().pointerSpeed().value(), 0.0);
    EXPECT_EQ(m.audio().audioBalance().value(), 0.5);
    EXPECT_TRUE(m.keyboards().fastLanguageKeys().value().empty());
    // nullopt means that no usable list is stored. The model keeps this apart from a stored empty
    // list, which gives an empty set.
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), std::nullopt);
    EXPECT_FALSE(m.network().hasStoredPeripheralSelection());
    EXPECT_TRUE(m.network().selectedPeripheralIDs().value().empty());
    EXPECT_TRUE(m.busyFeatureIDs().value().empty());
    EXPECT_TRUE(m.statusErrors().value().empty());
    EXPECT_EQ(m.displays().savedLayout().value(), std::nullopt);
    EXPECT_TRUE(m.displays().displayCalibrations().empty());
    EXPECT_TRUE(m.pointer().mouseProfiles().value().empty());

    UtilityWorkbenchModel::TextMap expected;
    for (F id : switchRows(m)) expected[id] = en(kOff);
    // Comparing the whole map also fails on a status for a row without a switch. The named
    // features below guard the expectation itself, since a row lost from features() would silently
    // drop out of it too.
    EXPECT_EQ(m.status().value(), expected);
    // A switch of each area that has one; the detail and action rows show no status yet.
    for (F id : {F::audioMicMute, F::displayLayout, F::mouseTrackpadIgnore, F::mouseSmooth, F::keyboardRepeat,
                 F::finderPathBar, F::networkPeripheralBattery})
        EXPECT_TRUE(expected.contains(id)) << utilities::rawValue(id);
    for (F id : {F::mousePointer, F::keyboardClean, F::audioBalance, F::storageBenchmark})
        EXPECT_FALSE(expected.contains(id)) << utilities::rawValue(id);
    EXPECT_FALSE(defaults.contains(std::string(UtilityWorkbenchModel::togglesKey)))
        << "nothing to drop, so nothing is written";
}

TEST_F(WorkbenchModelStateTest, StoredSwitchesComeBackByNameAndAreSavedAsTheyStand) {
    // The last two names match no feature: names are case-sensitive, so "Mouse-Reverse" is not
    // mouse-reverse. Unknown names are skipped one by one and leave the other entries intact,
    // unlike a value of the wrong type.
    defaults.setValue("utility.workbench.toggles.v1", json{{"audio-mic-mute", true},
                                                           {"mouse-smooth", false},
                                                           {"finder-path-bar", true},
                                                           {"Mouse-Reverse", true},
                                                           {"gone-feature", true}});
    // The first status texts are filled in during creation, so the language has to be set before
    // makeModel().
    language = "ko";
    auto& m = makeModel();
    EXPECT_EQ(m.toggles().value(), (UtilityWorkbenchModel::FeatureMap{
                                       {F::audioMicMute, true}, {F::mouseSmooth, false}, {F::finderPathBar, true}}));
    EXPECT_EQ(m.status().value().at(F::audioMicMute), "ko:" + std::string(kOn));
    EXPECT_EQ(m.status().value().at(F::mouseSmooth), "ko:" + std::string(kOff));
    EXPECT_EQ(m.status().value().at(F::mouseReverse), "ko:" + std::string(kOff));

    // Saving writes the map as the model holds it: the explicit false of mouse-smooth stays, and
    // the two unknown names are gone from the store, leaving three of the five entries.
    m.saveToggles();
    EXPECT_EQ(defaults.value("utility.workbench.toggles.v1"),
              (json{{"audio-mic-mute", true}, {"mouse-smooth", false}, {"finder-path-bar", true}}));

    // A second model over the same defaults sees the same switches.
    model.reset();
    EXPECT_EQ(makeModel().toggles().value().size(), 3u);
}

TEST_F(WorkbenchModelStateTest, ASwitchMapWithOneValueThatIsNotABooleanIsIgnoredWhole) {
    // Neither the string "true" nor the number 1 is converted to a boolean, and the last two
    // values are not objects at all. In the first two cases the valid audio-mic-mute entry is lost
    // along with the bad one.
    for (const json& stored :
         {json{{"audio-mic-mute", true}, {"mouse-smooth", "true"}}, json{{"audio-mic-mute", true}, {"mouse-smooth", 1}},
          json::array({"audio-mic-mute"}), json("audio-mic-mute")}) {
        SCOPED_TRACE(stored.dump());
        defaults.setValue("utility.workbench.toggles.v1", stored);
        EXPECT_TRUE(makeModel().toggles().value().empty());
    }
}

TEST_F(WorkbenchModelStateTest, CreationDropsTheWindowSwitcherAndTheBrightnessKeysAndTheObsoleteKey) {
    defaults.setValue(
        "utility.workbench.toggles.v1",
        json{{"finder-window-switcher", false}, {"display-ddc-brightness", true}, {"mouse-smooth", true}});
    // The true under this key does not turn into a switch in the map compared below; the key is
    // only removed.
    defaults.setValue("display.profile-guard.enabled.v1", true);
    auto& m = makeModel();
    // The two features are treated differently: the finder-window-switcher entry disappears, while
    // display-ddc-brightness keeps its entry and goes from true to false.
    EXPECT_EQ(m.toggles().value(),
              (UtilityWorkbenchModel::FeatureMap{{F::displayBrightness, false}, {F::mouseSmooth, true}}));
    // No saveToggles() call comes before this, so creation itself has to write the changed map
    // back.
    EXPECT_EQ(defaults.value("utility.workbench.toggles.v1"),
              (json{{"display-ddc-brightness", false}, {"mouse-smooth", true}}));
    EXPECT_FALSE(defaults.contains("display.profile-guard.enabled.v1"));
}

TEST_F(WorkbenchModelStateTest, FastLanguageKeysAndInputSourcesAreReadAtCreation) {
    struct Case {
        // nullopt leaves the key absent; any other value is stored as it is, even one of the wrong
        // type.
        std::optional<json> keys;
        std::set<UtilityLanguageSwitchKey> expectedKeys;
        std::optional<json> sources;
        std::optional<std::set<std::string>> expectedSources;
    };
    // In nlohmann's brace syntax these lists of plain values become arrays, since an object needs
    // each element to be a pair that starts with a string. An unknown name such as "shift" is
    // skipped and repeats fold together, so the first case leaves just capsLock. A non-string
    // element spoils the whole list: {"capsLock", 3} gives no keys and {"a", 3} gives nullopt.
    const std::vector<Case> cases{
        {json{"capsLock", "shift", "capsLock"},
         {UtilityLanguageSwitchKey::capsLock},
         json::array(),
         std::set<std::string>{}},
        {json{"function", "rightCommand"},
         {UtilityLanguageSwitchKey::function, UtilityLanguageSwitchKey::rightCommand},
         json{"com.apple.keylayout.US", "com.apple.inputmethod.Korean.2SetKorean", "com.apple.keylayout.US"},
         std::set<std::string>{"com.apple.keylayout.US", "com.apple.inputmethod.Korean.2SetKorean"}},
        {json{"capsLock", 3}, {}, json{"a", 3}, std::nullopt},
        {json("capsLock"), {}, json(7), std::nullopt},
        {std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys ? c.keys->dump() : "absent");
        // The defaults outlive each round's model. Without these removals the last case, which
        // stores nothing, would still find "capsLock" and 7 from the case before it.
        defaults.remove("utility.workbench.fast-language-keys.v1");
        defaults.remove("utility.workbench.fast-input-sources.v1");
        if (c.keys) defaults.setValue("utility.workbench.fast-language-keys.v1", *c.keys);
        if (c.sources) defaults.setValue("utility.workbench.fast-input-sources.v1", *c.sources);
        auto& m = makeModel();
        EXPECT_EQ(m.keyboards().fastLanguageKeys().value(), c.expectedKeys);
        EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), c.expectedSources);
    }
}

TEST_F(WorkbenchModelStateTest, LanguageKeyAndPeripheralSelectionAreRead) {
    struct Case {
        json languageKey;
        UtilityLanguageSwitchKey expectedKey;
        std::optional<json> selection;
        // True as soon as the key exists, whatever its value: the stored 5 selects nothing but
        // still counts as a stored selection.
        bool expectedStored;
        std::set<std::string> expectedSelection;
    };
    // Key names must match exactly, so "CapsLock" falls back to function, just as the number 1
    // does.
    const std::vector<Case> cases{
        {json("capsLock"), UtilityLanguageSwitchKey::capsLock, json::array(), true, {}},
        {json("rightCommand"), UtilityLanguageSwitchKey::rightCommand, json(5), true, {}},
        {json("CapsLock"), UtilityLanguageSwitchKey::function, json{"kb-1", "mouse-2"}, true, {"kb-1", "mouse-2"}},
        {json(1), UtilityLanguageSwitchKey::function, std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languageKey.dump());
        defaults.setValue("utility.workbench.language-key.v1", c.languageKey);
        // The language key is overwritten in each round, but the selection must be removed, or the
        // last case would inherit kb-1 and mouse-2.
        defaults.remove("utility.workbench.peripheral-selection.v1");
        if (c.selection) defaults.setValue("utility.workbench.peripheral-selection.v1", *c.selection);
        auto& m = makeModel();
        EXPECT_EQ(m.keyboards().languageKey().value(), c.expectedKey);
        EXPECT_EQ(m.network().hasStoredPeripheralSelection(), c.expectedStored);
        EXPECT_EQ(m.network().selectedPeripheralIDs().value(), c.expectedSelection);
    }
}

TEST_F(WorkbenchModelStateTest, AnErrorMarkLastsOnlyWhileItsTextIsShown) {
    auto& m = makeModel();
    // One call sets both the feature's status and its error mark to the same text.
    m.reportStatusError(F::audioMicMute, "x");
    m.reportStatusError(F::finderPathBar, "y");
    EXPECT_EQ(m.status().value().at(F::audioMicMute), "x");
    EXPECT_EQ(m.statusErrors().value(),
              (UtilityWorkbenchModel::TextMap{{F::audioMicMute, "x"}, {F::finderPathBar, "y"}}));

    m.setStatus(F::finderPathBar, "y");  // the same text again keeps the mark
    m.setStatus(F::mouseSmooth, "other feature");
    EXPECT_EQ(m.statusErrors().value().size(), 2u);

    // A different text on the same feature ends its mark. Marks are kept per feature, so the one
    // on finderPathBar survives.
    m.setStatus(F::audioMicMute, "applying");
    EXPECT_EQ(m.statusErrors().value(), (UtilityWorkbenchModel::TextMap{{F::finderPathBar, "y"}}));
}

// Layouts, calibrations and mouse profiles are stored as the raw bytes of a JSON text, so they go
// in through setData() and not setValue().
std::vector<std::uint8_t> bytesOf(const json& document) {
    const std::string text = document.dump();
    return {text.begin(), text.end()};
}

utilities::displays::DisplayLayout twoDisplays() {
    using utilities::displays::DisplayLayout;
    DisplayLayout layout;
    // This display has no colour profile, which toJson() must express by leaving the field out.
    layout.displays.push_back(DisplayLayout::State{
        {1552, 41001, 0, "Built-in Retina Display", true}, {0, 0}, 0, {1, 1512, 982, 3024, 1964, 120.0}, std::nullopt});
    // The serial is the largest 32-bit unsigned value, the origin is negative and the refresh rate
    // is fractional, so a lossy conversion on the way through JSON would break the equality check.
    layout.displays.push_back(DisplayLayout::State{{7789, 30000, 4294967295u, "Studio 27", false},
                                                   {-2560, -200},
                                                   90,
                                                   {-3, 2560, 1440, 5120, 2880, 59.94},
                                                   "/Library/ColorSync/Profiles/Studio.icc"});
    return layout;
}

TEST_F(WorkbenchModelStateTest, AStoredArrangementComesBackWholeOrNotAtAll) {
    const auto layout = twoDisplays();
    const json stored = layout.toJson();
    EXPECT_FALSE(stored["displays"][0].contains("colorProfileURL"));
    defaults.setData("utility.workbench.display-layout.v1", bytesOf(stored));
    EXPECT_EQ(makeModel().displays().savedLayout().value(), layout);

    // Each copy has one flaw in one display: a serial one past the 32-bit maximum, a missing
    // refresh rate, or a coordinate of 0.5 that is refused and not rounded. The fourth input below
    // is cut off and does not even parse. Any of them discards the whole layout.
    json outOfRange = stored;
    outOfRange["displays"][1]["identity"]["serial"] = 4294967296LL;
    json missing = stored;
    missing["displays"][0]["mode"].erase("refreshRate");
    json fractional = stored;
    fractional["displays"][0]["origin"]["x"] = 0.5;
    for (const auto& bytes :
         {bytesOf(outOfRange), bytesOf(missing), bytesOf(fractional), std::vector<std::uint8_t>{'{', '"', 'd'}}) {
        defaults.setData("utility.workbench.display-layout.v1", bytes);
        EXPECT_EQ(makeModel().displays().savedLayout().value(), std::nullopt);
    }
}

TEST_F(WorkbenchModelStateTest, CalibrationsAndMouseProfilesAreReadAsWholeMaps) {
    // 65535 is the highest maximum accepted here; the later block uses 65536 to step just over it.
    defaults.setData("utility.workbench.display-calibration.v1",
                     bytesOf(json{{"7789:30000:12", {{"minimum", 5}, {"midpoint", 40}, {"maximum", 100}}},
                                  {"7789:30000:13", {{"minimum", 0}, {"midpoint", 30}, {"maximum", 65535}}}}));
    // mouse-b leaves out featureToggles and smoothDistanceOffset, which are optional, and gives
    // its pointer speed as the integer 2, which is accepted as a number.
    defaults.setData("utility.workbench.mouse-profiles.v1",
                     bytesOf(json{{"mouse-a",
                                   {{"pointerSpeed", 1.5},
                                    {"scrollSpeed", 0.5},
                                    {"featureToggles", {{"mouse-smooth", true}, {"mouse-reverse", false}}},
                                    {"smoothDistanceOffset", -0.25}}},
                                  {"mouse-b", {{"pointerSpeed", 2}, {"scrollSpeed", 0.1}}}}));
    auto& m = makeModel();
    using utilities::displays::BrightnessCalibration;
    EXPECT_EQ(m.displays().displayCalibrations(),
              (std::map<std::string, BrightnessCalibration>{{"7789:30000:12", {5, 40, 100}},
                                                            {"7789:30000:13", {0, 30, 65535}}}));
    const auto& profiles = m.pointer().mouseProfiles().value();
    // Stops the test on a wrong size, because at() throws when a profile is missing.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles.at("mouse-a").featureToggles,
              (std::map<std::string, bool>{{"mouse-smooth", true}, {"mouse-reverse", false}}));
    EXPECT_EQ(profiles.at("mouse-a").smoothDistanceOffset, -0.25);
    EXPECT_EQ(profiles.at("mouse-b").featureToggles, std::nullopt);
    // Options that are not set are left out of the output. nlohmann treats 2 and 2.0 as equal, so
    // the comparison does not depend on how the number was stored.
    EXPECT_EQ(profiles.at("mouse-b").toJson(), (json{{"pointerSpeed", 2.0}, {"scrollSpeed", 0.1}}));
    EXPECT_EQ(utilities::input::UtilityMouseProfile::fromJson(profiles.at("mouse-a").toJson()), profiles.at("mouse-a"));

    // One unreadable entry empties the whole map.
    defaults.setData("utility.workbench.display-calibration.v1",
                     bytesOf(json{{"a", {{"minimum", 5}, {"midpoint", 40}, {"maximum", 100}}},
                                  {"b", {{"minimum", 0}, {"midpoint", 30}, {"maximum", 65536}}}}));
    // The featureToggles value "on" is a string and not a boolean. That makes mouse-b unreadable,
    // and the valid mouse-a goes with it.
    defaults.setData(
        "utility.workbench.mouse-profiles.v1",
        bytesOf(json{
            {"mouse-a", {{"pointerSpeed", 1.5}, {"scrollSpeed", 0.5}}},
            {"mouse-b", {{"pointerSpeed", 2}, {"scrollSpeed", 0.1}, {"featureToggles", {{"mouse-smooth", "on"}}}}}}));
    auto& again = makeModel();
    EXPECT_TRUE(again.displays().displayCalibrations().empty());
    EXPECT_TRUE(again.pointer().mouseProfiles().value().empty());
}

}  // namespace
}  // namespace quillmar::workbench
