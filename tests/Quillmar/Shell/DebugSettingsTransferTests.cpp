/*
 * Tests how preferences travel from a debug defaults store to a production one, by way of a
 * snapshot kept under a key of the debug store. publish() checks the values and writes the
 * snapshot; start() on the production channel applies it and leaves a marker so that it is not
 * applied twice. The fixture owns the stores and the clock, while transfer() builds a fresh object
 * over them, so what one run hands to the next passes through the stores.
 */
#include "Quillmar/Shell/DebugSettingsTransfer.h"

#include <gtest/gtest.h>

#include "Quillmar/Shell/DebugSettingsValueRules.h"
#include "platform/core/Base64.h"
#include "platform/plist/PropertyList.h"

namespace quillmar::shell {
namespace {

using json = nlohmann::json;

// Gives the document the form the store uses for binary data: an object with the one key $data,
// holding the base64 of the serialized text.
json data(const json& document) {
    const auto text = document.dump();
    return json{{"$data", platform::base64Encode(text)}};
}

// A state the rules accept, which the invalid cases below each spoil in one place. The gains have
// ten entries between -4 and 12, so the upper end is already in use here.
json equalizerState() {
    const json gains = json::array({0, 1, -1, 2, -2, 3, -3, 4, -4, 12});
    return {{"version", 1},
            {"enabled", true},
            {"rememberDevice", false},
            {"presets", json::array({{{"id", "0F8E3C52-6D0B-4B7E-9E43-2C1A7A1D9F10"},
                                      {"name", "Voice"},
                                      {"gains", gains},
                                      {"isBuiltIn", false}}})},
            {"devices", {{"usb-headset", {{"presetID", "flat"}, {"gains", gains}}}}},
            {"lastSelection", {{"presetID", "flat"}, {"gains", gains}, {"outputGainDB", -3}}}};
}

// Only repeatSpeed varies: 40 is published below, while 0 and 121 are refused.
json keyboardProfiles(int repeatSpeed) {
    return {{"kbd-1",
             {{"fastLanguageSwitch", true},
              {"fastLanguageKeys", json::array({"capsLock"})},
              {"windowsLayout", false},
              {"repeatSpeed", repeatSpeed}}}};
}

class DebugSettingsTransferTest : public ::testing::Test {
public:
    // Each call stands for another start of the app over the same stores. The debug store is
    // passed as a callback, so it is looked up when asked for and not at construction.
    DebugSettingsTransfer transfer() {
        return DebugSettingsTransfer({production_, [this] { return &debug_; }, clock_, console_.console()});
    }

    platform::InMemoryDefaultsStore debug_;
    platform::InMemoryDefaultsStore production_;
    platform::ManualClock clock_;
    controlcore::CapturedConsole console_;
};

TEST_F(DebugSettingsTransferTest, NothingToCarryPublishesNothing) {
    // A key outside the carried set does not count, so for publish() this store is as good as
    // empty.
    debug_.setValue("unrelated", 3);
    EXPECT_FALSE(transfer().publish(debug_));
    EXPECT_FALSE(debug_.contains(DebugSettingsTransfer::kSnapshotKey));
}

TEST_F(DebugSettingsTransferTest, PublishedPreferencesReachProductionOncePerRevision) {
    debug_.setValue("appTheme", "dark");
    debug_.setValue("useFahrenheit", true);
    debug_.setValue("utility.equalizer.state.v1", data(equalizerState()));
    debug_.setValue("utility.keyboard.profiles.v1", data(keyboardProfiles(40)));
    debug_.setValue("unrelated", "kept out");
    auto publisher = transfer();
    ASSERT_TRUE(publisher.publish(debug_));
    EXPECT_EQ(publisher.status(), "published");

    auto applier = transfer();
    applier.start(QuillmarAppChannel::production);
    EXPECT_EQ(applier.status(), "applied");
    EXPECT_EQ(production_.string("appTheme"), "dark");
    EXPECT_EQ(production_.boolean("useFahrenheit"), true);
    // Compared with the debug store's own value: the data has to arrive as the same data, not as
    // parsed JSON.
    EXPECT_EQ(production_.value("utility.equalizer.state.v1"), debug_.value("utility.equalizer.state.v1"));
    EXPECT_FALSE(production_.contains("unrelated"));
    const auto marker = production_.integer(DebugSettingsTransfer::kAppliedKey);
    ASSERT_TRUE(marker);

    // The same snapshot again changes nothing.
    production_.setValue("appTheme", "light");
    // The marker from the first start is in production_, so this new object finds nothing to do,
    // and the value set locally since then survives.
    auto again = transfer();
    again.start(QuillmarAppChannel::production);
    EXPECT_EQ(again.status(), "idle");
    EXPECT_EQ(production_.string("appTheme"), "light");
}

TEST_F(DebugSettingsTransferTest, ChangesRepublishWithAHigherRevisionAndRemovalsCarryOver) {
    debug_.setValue("appTheme", "dark");
    debug_.setValue("useFahrenheit", true);
    auto publisher = transfer();
    ASSERT_TRUE(publisher.publish(debug_));
    // The pointer and the size come from two calls within one full expression, so any temporaries
    // they return outlive the copy into the string. The snapshot is decoded now because the next
    // publication replaces it under the same key.
    const auto first = DebugSettingsTransfer::decode(
        std::string(reinterpret_cast<const char*>(debug_.data(DebugSettingsTransfer::kSnapshotKey)->data()),
                    debug_.data(DebugSettingsTransfer::kSnapshotKey)->size()));
    ASSERT_TRUE(first);

    debug_.setValue("unrelated", 1);
    EXPECT_FALSE(publisher.publish(debug_));  // nothing of ours changed

    debug_.remove("useFahrenheit");
    debug_.setValue("appTheme", "light");
    ASSERT_TRUE(publisher.publish(debug_));
    const auto bytes = *debug_.data(DebugSettingsTransfer::kSnapshotKey);
    const auto second = DebugSettingsTransfer::decode(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(second);
    EXPECT_GT(second->revision, first->revision);  // the clock did not move: previous + 1
    // A removed preference stays in ownedKeys but has no entry in values. That pairing tells a
    // removal from a key the snapshot has nothing to say about.
    EXPECT_EQ(second->ownedKeys, (std::vector<std::string>{"appTheme", "useFahrenheit"}));
    EXPECT_FALSE(second->values.contains("useFahrenheit"));

    // Production gets a value of its own first, so the check below shows that the removal erases
    // it and does not merely find the key missing.
    production_.setValue("useFahrenheit", false);
    transfer().start(QuillmarAppChannel::production);
    EXPECT_EQ(production_.string("appTheme"), "light");
    EXPECT_FALSE(production_.contains("useFahrenheit"));
}

TEST_F(DebugSettingsTransferTest, OneInvalidValueRejectsThePublication) {
    struct Case {
        const char* key;
        json value;
    };
    json shortGains = equalizerState();
    // Nine gains, one fewer than the accepted state has.
    shortGains["lastSelection"]["gains"] = json::array({0, 0, 0, 0, 0, 0, 0, 0, 0});
    json loudGain = equalizerState();
    loudGain["presets"][0]["gains"][0] = 12.5;
    json builtIn = equalizerState();
    builtIn["presets"][0]["isBuiltIn"] = true;
    json longName = equalizerState();
    longName["presets"][0]["name"] = std::string(81, 'a');
    // Some cases have the right look but the wrong type or size: useFahrenheit is the number 1 and
    // not a boolean, a gain of 12.5 lies just above the accepted 12, and one alias contains a tab.
    const std::vector<Case> cases{
        {"appTheme", "blue"},
        {"useFahrenheit", 1},
        {"selectedLanguage", "it"},
        {"utility.keyboard.profiles.v1", data(keyboardProfiles(0))},
        {"utility.keyboard.profiles.v1", data(keyboardProfiles(121))},
        {"utility.equalizer.state.v1", data(shortGains)},
        {"utility.equalizer.state.v1", data(loudGain)},
        {"utility.equalizer.state.v1", data(builtIn)},
        {"utility.equalizer.state.v1", data(longName)},
        {"utility.peripheral-aliases.v1",
         data({{"version", 1}, {"aliases", {{"mouse", {{"m-1", std::string(41, 'x')}}}}}})},
        {"utility.peripheral-aliases.v1", data({{"version", 1}, {"aliases", {{"mouse", {{"m-1", "my\tmouse"}}}}}})},
        {"utility.workbench.fast-language-keys.v1", json::array({"capsLock", "shift"})},
        {"utility.workbench.mouse-profiles.v1", data({{"m-1", {{"pointerSpeed", 4}, {"scrollSpeed", 0.5}}}})},
        {"AppPresetBindings", data(json::array({{{"id", "not-a-uuid"}}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        platform::InMemoryDefaultsStore debug;
        // A good value stands beside the bad one, so a refusal shows that nothing is published in
        // part. In the appTheme case the next line replaces it, leaving the bad value alone.
        debug.setValue("appTheme", "dark");
        debug.setValue(c.key, c.value);
        auto publisher = transfer();
        EXPECT_FALSE(publisher.publish(debug));
        EXPECT_EQ(publisher.status(), std::string("invalid-preference:") + c.key);
        EXPECT_FALSE(debug.contains(DebugSettingsTransfer::kSnapshotKey));
    }
}

TEST_F(DebugSettingsTransferTest, MalformedSnapshotsAreRejectedOnBothSides) {
    // A properly encoded value, so the snapshots that use it fail for the fault each one carries
    // and not for their encoding.
    const auto plist = *platform::PropertyList::binary("dark");
    const auto value = platform::base64Encode(plist);
    // Each text breaks one rule: an extra top-level key, a repeated owned key, a value whose key
    // is not owned, another schema, revision 0, a key outside the carried set, and text that is no
    // JSON. In these braces a lone string such as {"appTheme"} becomes an array of one.
    const std::vector<std::string> snapshots{
        json{{"schema", 1}, {"revision", 5}, {"ownedKeys", {"appTheme"}}, {"values", {{"appTheme", value}}}, {"x", 1}}
            .dump(),
        json{{"schema", 1}, {"revision", 5}, {"ownedKeys", {"appTheme", "appTheme"}}, {"values", json::object()}}
            .dump(),
        json{{"schema", 1}, {"revision", 5}, {"ownedKeys", {"useFahrenheit"}}, {"values", {{"appTheme", value}}}}
            .dump(),
        json{{"schema", 2}, {"revision", 5}, {"ownedKeys", {"appTheme"}}, {"values", json::object()}}.dump(),
        json{{"schema", 1}, {"revision", 0}, {"ownedKeys", {"appTheme"}}, {"values", json::object()}}.dump(),
        json{{"schema", 1}, {"revision", 5}, {"ownedKeys", {"sudoers"}}, {"values", json::object()}}.dump(),
        "not json",
    };
    for (const auto& snapshot : snapshots) {
        SCOPED_TRACE(snapshot);
        EXPECT_FALSE(DebugSettingsTransfer::decode(snapshot));
        auto applier = transfer();
        EXPECT_FALSE(applier.apply(snapshot, production_));
        EXPECT_EQ(applier.status(), "invalid-incoming-snapshot");

        // The publishing side meets the same text as its previous snapshot. It has to stop even
        // though appTheme is valid, because the next revision is worked out from the previous one.
        platform::InMemoryDefaultsStore debug;
        debug.setData(DebugSettingsTransfer::kSnapshotKey, std::vector<std::uint8_t>(snapshot.begin(), snapshot.end()));
        debug.setValue("appTheme", "dark");
        auto publisher = transfer();
        EXPECT_FALSE(publisher.publish(debug));
        EXPECT_EQ(publisher.status(), "invalid-previous-snapshot");
    }
    // The rounds share production_, so this one check covers them all: no refused snapshot left a
    // value or a marker behind.
    EXPECT_EQ(production_.dictionaryRepresentation(), json::object());
}

TEST_F(DebugSettingsTransferTest, AMarkerAheadOfTheSnapshotHoldsUntilANewerRevision) {
    debug_.setValue("appTheme", "dark");
    ASSERT_TRUE(transfer().publish(debug_));
    // Planted as if a much later snapshot had been applied. start() therefore has to compare which
    // revision is higher; testing only whether the two differ would apply the older one.
    production_.setInteger(DebugSettingsTransfer::kAppliedKey, 9'000'000'000'000);
    transfer().start(QuillmarAppChannel::production);
    EXPECT_FALSE(production_.contains("appTheme"));
}

TEST_F(DebugSettingsTransferTest, AnApplyThatCouldNotWriteIsTriedAgainAtTheNextStart) {
    debug_.setValue("appTheme", "dark");
    ASSERT_TRUE(transfer().publish(debug_));
    production_.setFailWrites(true);
    transfer().start(QuillmarAppChannel::production);
    // Were the marker present without the values, the next start would take the snapshot as
    // applied and the preference would never arrive.
    EXPECT_FALSE(production_.contains(DebugSettingsTransfer::kAppliedKey));
    production_.setFailWrites(false);
    auto again = transfer();
    again.start(QuillmarAppChannel::production);
    EXPECT_EQ(again.status(), "applied");
    EXPECT_EQ(production_.string("appTheme"), "dark");
}

TEST(DebugSettingsValueRules, SameValuesComparesJsonDataAsJson) {
    // The two data values hold {"a":1,"b":2} and {"b":2,"a":1}. Their bytes differ, yet they have
    // to compare equal, because the order of keys in a JSON object carries no meaning.
    const auto a = *platform::PropertyList::binary(
        json::binary(std::vector<std::uint8_t>{'{', '"', 'a', '"', ':', '1', ',', '"', 'b', '"', ':', '2', '}'}));
    const auto b = *platform::PropertyList::binary(
        json::binary(std::vector<std::uint8_t>{'{', '"', 'b', '"', ':', '2', ',', '"', 'a', '"', ':', '1', '}'}));
    EXPECT_TRUE(DebugSettingsTransfer::sameValues({{"k", a}}, {{"k", b}}));
    // Equal values under different keys are still different preferences.
    EXPECT_FALSE(DebugSettingsTransfer::sameValues({{"k", a}}, {{"j", a}}));
}

TEST(DebugSettingsValueRules, TextCountsCharactersAndRefusesControls) {
    // The three syllables take nine bytes in UTF-8, so a limit of 3 passes only when characters
    // are counted instead of bytes.
    EXPECT_TRUE(DebugSettingsValueRules::text("키보드", 3));
    EXPECT_FALSE(DebugSettingsValueRules::text("키보드", 2));
    EXPECT_TRUE(DebugSettingsValueRules::text("e\u0301", 1));  // one character with its accent
    // Whitespace alone is refused although it is well within the limit.
    EXPECT_FALSE(DebugSettingsValueRules::text("  \n", 10));
    EXPECT_FALSE(DebugSettingsValueRules::text("a\u200Eb", 10));  // a format character
    // The byte 0xff does not occur in valid UTF-8, so malformed text is refused before its length
    // matters.
    EXPECT_FALSE(DebugSettingsValueRules::text(std::string("\xff"), 10));
    // A double with a whole value is taken as an integer; a negative number and a boolean are not.
    EXPECT_EQ(DebugSettingsValueRules::integer(json(3.0)), 3);
    EXPECT_EQ(DebugSettingsValueRules::integer(json(-1)), std::nullopt);
    EXPECT_EQ(DebugSettingsValueRules::integer(json(true)), std::nullopt);
}

}  // namespace
}  // namespace quillmar::shell
