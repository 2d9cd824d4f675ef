// The equaliser's stored record: what is written, and what a stored value that is damaged, too
// large or partly unusable loads as.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Equaliser/EqualizerPresets.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;
using namespace utilities::equaliser;

// Builds stored records as JSON, hands their bytes to loadSavedState and checks what survives; it
// also checks the text encodeSavedState writes. preset, selection and record return valid pieces,
// so a test spoils one part and reads the effect of that part alone. bytes makes the loader's
// input, and loadedIDs reduces the result to the ids kept, in order. Two outcomes are kept apart
// throughout: a record refused as a whole, and a record that loads with its bad entries dropped or
// replaced.
const char* const kUUID1 = "0F8B3C2A-9D41-4E8B-A7C2-5B6D7E8F9A01";
const char* const kUUID2 = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";

// The output gain of -3 and autoClipping true differ from the 0 and false expected for missing
// keys, so a test that erases them can tell a fallback from the value given here.
json preset(const std::string& id, const std::string& name) {
    return {{"id", id},           {"name", name},         {"gains", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
            {"outputGainDB", -3}, {"autoClipping", true}, {"isBuiltIn", false}};
}

// bands changes only the number of gains, so 9 or 11 gives a selection whose length is its one
// defect.
json selection(const std::string& id, int bands = 10) {
    return {{"presetID", id},
            {"gains", json(std::vector<double>(bands, 1.5))},
            {"outputGainDB", 0},
            {"autoClipping", false}};
}

// There is no "enabled" key, and records built here still load, so the loader has to treat that
// key as optional.
json record(json presets) {
    return {{"version", 1},
            {"presets", std::move(presets)},
            {"devices", json::object()},
            {"rememberDevice", true},
            {"lastSelection", selection("flat")}};
}

std::vector<std::uint8_t> bytes(const json& value) {
    const std::string text = value.dump();
    return {text.begin(), text.end()};
}

std::vector<std::string> loadedIDs(const json& value) {
    std::vector<std::string> ids;
    const auto state = loadSavedState(bytes(value));
    // A refused record gives one marker entry, not an empty list. A case that expects {} therefore
    // fails if the loader threw away the whole record instead of dropping the preset.
    if (!state) return {"<nothing>"};
    for (const auto& kept : state->presets) ids.push_back(kept.id);
    return ids;
}

TEST(EqualizerPresets, TheBuiltInsAreTheFourCurvesInOrder) {
    const auto& builtIns = builtInPresets();
    ASSERT_EQ(builtIns.size(), 4u);
    EXPECT_EQ(builtIns[0].id, "flat");
    EXPECT_EQ(builtIns[1].gains, (std::vector<float>{4, 4, 3, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(builtIns[2].gains, (std::vector<float>{-2, -1, 0, 1, 2, 3, 2, 1, 0, -1}));
    EXPECT_EQ(builtIns[3].name, "부드럽게");
    for (const auto& builtIn : builtIns) EXPECT_TRUE(builtIn.isBuiltIn && !builtIn.autoClipping);
}

TEST(EqualizerPresets, EveryKeyIsWrittenAndEnabledOnlyOnceSet) {
    EqualizerSavedState state;
    // 0.1 has no exact float, and widened to a double it would print as 0.10000000149011612. The
    // other values here, -2.5, 0.5 and 1, are exact and could not reveal that.
    state.presets.push_back({kUUID1, "Late night", std::vector<float>(10, 0.1f), -2.5f, true, false});
    state.devices["speakers"] = {kUUID1, std::vector<float>(10, 0.5f), 1, false};
    json written = json::parse(encodeSavedState(state));
    EXPECT_FALSE(written.contains("enabled"));
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(written["presets"][0]["gains"][0].dump(), "0.1") << "the float as written, not its double";
    EXPECT_EQ(written["presets"][0]["isBuiltIn"], false);
    EXPECT_EQ(written["devices"]["speakers"]["presetID"], kUUID1);
    EXPECT_EQ(written["lastSelection"]["presetID"], "flat");

    // Off is a stored choice and differs from never set: before this line the key is absent, after
    // it the key is there and false.
    state.enabled = false;
    written = json::parse(encodeSavedState(state));
    EXPECT_EQ(written["enabled"], false);
    // Compares the whole state after a round trip, so the 0.1f gains must come back as the same
    // float from their short text.
    EXPECT_EQ(loadSavedState(encodeSavedState(state)), state);
}

TEST(EqualizerPresets, UnusablePresetsAreDroppedAndTheRestKept) {
    const std::string eighty(80, 'x');
    auto builtInFlag = preset(kUUID2, "Built in");
    builtInFlag["isBuiltIn"] = true;
    auto nineGains = preset(kUUID2, "Nine");
    nineGains["gains"] = json::array({0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto loud = preset(kUUID2, "Loud");
    // Only one of the ten gains is out of range, which is enough to drop the preset.
    loud["gains"][3] = 12.5;
    struct Case {
        const char* what;
        json presets;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"marked built in", json::array({builtInFlag}), {}},
        {"a built-in's id", json::array({preset("flat", "Mine")}), {}},
        {"an id that is no UUID", json::array({preset("my-preset", "Mine")}), {}},
        {"the same id twice: the first wins",
         json::array({preset(kUUID1, "First"), preset(kUUID1, "Second")}),
         {kUUID1}},
        {"a blank name", json::array({preset(kUUID1, "   ")}), {}},
        {"81 characters", json::array({preset(kUUID1, eighty + "y")}), {}},
        {"80 characters", json::array({preset(kUUID1, eighty)}), {kUUID1}},
        {"80 Hangul characters",
         json::array({preset(kUUID1,
                             [] {
                                 std::string name;
                                 // Each of these characters takes three bytes in UTF-8, so the
                                 // name is 240 bytes long but 80 characters. It is kept, which
                                 // shows that the limit of 80 counts characters.
                                 for (int i = 0; i < 80; ++i) name += "가";
                                 return name;
                             }())}),
         {kUUID1}},
        {"a control character", json::array({preset(kUUID1, "Line\nbreak")}), {}},
        {"a direction override", json::array({preset(kUUID1, "\u202Eevil")}), {}},
        {"nine gains", json::array({nineGains}), {}},
        {"a gain beyond 12 dB", json::array({loud, preset(kUUID1, "Fine")}), {kUUID1}},
    };
    for (const auto& c : cases) {
        // All cases share one expectation, so the trace is what names the failing case.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadedIDs(record(c.presets)), c.kept);
    }
}

TEST(EqualizerPresets, TheOutputGainIsReplacedNotClamped) {
    auto missing = preset(kUUID1, "Missing");
    missing.erase("outputGainDB");
    missing.erase("autoClipping");
    auto far = preset(kUUID2, "Far");
    far["outputGainDB"] = 30;
    // Both presets must survive. An output gain out of range falls back to 0, while a band gain
    // out of range costs the whole preset.
    const auto state = loadSavedState(bytes(record(json::array({missing, far}))));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->presets.size(), 2u);
    EXPECT_EQ(state->presets[0].outputGainDB, 0);
    EXPECT_FALSE(state->presets[0].autoClipping);
    EXPECT_EQ(state->presets[1].outputGainDB, 0) << "not 12";
}

TEST(EqualizerPresets, ARecordThatIsNotOursLoadsNothing) {
    auto noFlag = preset(kUUID1, "No flag");
    // A missing isBuiltIn refuses the whole record, unlike a missing outputGainDB or autoClipping,
    // which only fall back.
    noFlag.erase("isBuiltIn");
    auto version2 = record(json::array());
    version2["version"] = 2;
    auto noDevices = record(json::array());
    noDevices.erase("devices");
    auto textGain = record(json::array());
    // A value of the wrong type is treated more strictly than a number out of range: the record is
    // refused, not repaired.
    textGain["lastSelection"]["outputGainDB"] = "loud";
    for (const auto& value : {record(json::array({noFlag})), version2, noDevices, textGain})
        EXPECT_FALSE(loadSavedState(bytes(value))) << value.dump();
    // Bytes that do not parse as JSON must give an empty result, not an exception.
    EXPECT_FALSE(loadSavedState({'{', 'x'}));
}

TEST(EqualizerPresets, TwoMillionBytesAreReadOneMoreIsNot) {
    auto value = record(json::array());
    value["devices"]["speakers"] = selection("flat");
    auto text = value.dump();
    // The spaces go in just before the closing brace, where JSON ignores them, so the size grows
    // and the content stays the same. A record of 400 bytes would get 1,999,600 of them.
    text.insert(text.size() - 1, EqualizerSavedState::maxStoredBytes - text.size(), ' ');
    std::vector<std::uint8_t> exact(text.begin(), text.end());
    ASSERT_EQ(exact.size(), 2'000'000u);
    EXPECT_TRUE(loadSavedState(exact));
    // One more space makes 2,000,001 bytes of still valid JSON, so only the size can be the reason
    // for refusing it.
    exact.insert(exact.end() - 1, ' ');
    EXPECT_FALSE(loadSavedState(exact));
}

TEST(EqualizerPresets, BadDeviceEntriesAndABadLastSelectionAreRepaired) {
    auto value = record(json::array());
    value["devices"]["speakers"] = selection("bass");
    value["devices"]["headphones"] = selection("flat", 9);
    value["devices"][""] = selection("flat");
    value["devices"][std::string(1025, 'u')] = selection("flat");
    value["devices"]["anything"] = selection("no-such-preset");
    value["lastSelection"] = selection("voice", 11);
    const auto state = loadSavedState(bytes(value));
    ASSERT_TRUE(state);
    std::vector<std::string> kept;
    // The expected uids are in alphabetical order, not in the order they were added above.
    for (const auto& [uid, chosen] : state->devices) kept.push_back(uid);
    EXPECT_EQ(kept, (std::vector<std::string>{"anything", "speakers"})) << "the preset id is not checked here";
    // Eleven gains are not cut to ten: the whole selection is replaced by the default one, and
    // "voice" goes with it.
    EXPECT_EQ(state->lastSelection, EqualizerSelection{});
}

}  // namespace
}  // namespace quillmar::testing
