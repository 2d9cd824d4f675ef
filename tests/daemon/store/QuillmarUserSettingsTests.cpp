/*
 * Pins down the settings record itself: which JSON documents decode, how decoded values are
 * normalised, and how the record is written out. Most tests start from one valid document, change
 * or remove a single member, and pass it through read(), which decodes and then normalises.
 * Decoding is strict about shape and type and rejects the whole document, while normalisation
 * accepts the record and corrects values that are out of range or blank. The last tests cover the
 * two output forms, the file and the reply dictionary, and the default values.
 */
#include "daemon/store/QuillmarUserSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "daemon/store/QuillmarUserSettingsStore.h"

namespace quillmar::store {
namespace {

using fancurve::FanCurveSettings;
using nlohmann::json;

// A complete, valid file document to bend in each case.
json validDocument() {
    QuillmarUserSettings settings = QuillmarUserSettings::defaults("2026-08-27T00:00:00Z");
    // One device must be present so that pointers such as /fleet/devices/0/role have something to
    // point at.
    settings.fleet.devices.push_back({"studio-mbp", "Studio MBP", "https://studio.example/hook", true, "owner"});
    return settings.toFileJson();
}

// Reads a document the way the store does: decode, then normalise.
std::optional<QuillmarUserSettings> read(const json& document, std::string* error = nullptr) {
    auto settings = QuillmarUserSettings::fromFileJson(document, error);
    // A decode failure ends here with the message in error. Normalisation does not run, so it
    // cannot repair a document of the wrong shape.
    if (!settings) return std::nullopt;
    return QuillmarUserSettingsStore::sanitized(std::move(*settings));
}

json with(const std::string& pointer, json value) {
    json document = validDocument();
    // Indexing by pointer adds the last member if it is absent. The cases for
    // safetyDrainTargetPercent need this, because a valid document leaves that member out.
    document[json::json_pointer(pointer)] = std::move(value);
    return document;
}

// An empty parent is the pointer to the whole document, so without("", "sleep") removes a
// top-level section.
json without(const std::string& parent, const std::string& key) {
    json document = validDocument();
    document[json::json_pointer(parent)].erase(key);
    return document;
}

TEST(QuillmarUserSettings, DocumentsThatBreakAReadingRuleDoNotDecode) {
    struct Case {
        const char* name;
        json document;
    };
    // Each document breaks one rule, so a case fails to decode for that reason alone. 80.5 fails
    // because it has a fraction, while a whole 90.0 is accepted in a later test. 1e19 is whole but
    // above the largest signed 64-bit integer, about 9.22e18, so it must be rejected before
    // conversion.
    const Case cases[] = {
        {"no sleep section", without("", "sleep")},
        {"no updatedAt", without("", "updatedAt")},
        {"schemaVersion null", with("/schemaVersion", nullptr)},
        {"fan without unified", without("/fan", "unified")},
        {"fan mode a number", with("/fan/mode", 1)},
        {"battery without limitEnabled", without("/battery", "limitEnabled")},
        {"targetLimit with a fraction", with("/battery/targetLimit", 80.5)},
        {"targetLimit as text", with("/battery/targetLimit", "80")},
        {"targetLimit beyond 64 bits", with("/battery/targetLimit", 1e19)},
        {"safety drain target with a fraction", with("/battery/safetyDrainTargetPercent", 60.5)},
        {"maxBatteryTemp a Boolean", with("/battery/maxBatteryTemp", true)},
        {"sleep flag as text", with("/sleep/systemSleepDisabled", "yes")},
        {"sleep not an object", with("/sleep", json::array())},
        {"fleet without devices", without("/fleet", "devices")},
        {"device without enabled", without("/fleet/devices/0", "enabled")},
        {"device role a number", with("/fleet/devices/0/role", 3)},
        {"curve without name", without("/fan/leftCurve", "name")},
        {"curve point id not a UUID", with("/fan/rightCurve/points/0/id", "p0")},
        {"not an object", json::array()},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message from an earlier case cannot satisfy the check
        // for a later one.
        std::string error;
        EXPECT_FALSE(read(c.document, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(QuillmarUserSettings, DecodeErrorsNameTheOffendingMember) {
    std::string error;
    EXPECT_FALSE(read(with("/fan/leftCurve/points/2/temperature", "hot"), &error));
    // The message uses dots and bracketed indexes, not the slashes of the JSON pointer that placed
    // the bad value.
    EXPECT_NE(error.find("fan.leftCurve.points[2].temperature"), std::string::npos) << error;
}

TEST(QuillmarUserSettings, OptionalAndLooselyTypedValuesDecode) {
    // The section itself is required, as the missing-section case shows, but its members are not:
    // an empty object takes the default for each.
    auto emptySleep = read(with("/sleep", json::object()));
    ASSERT_TRUE(emptySleep);
    EXPECT_FALSE(emptySleep->sleep.systemSleepDisabled);
    EXPECT_EQ(emptySleep->sleep.batteryCutoffPercent, 30);

    // An explicit null counts as an absent member here, unlike schemaVersion, where null fails to
    // decode.
    auto nullSleep = read(with("/sleep", json{{"systemSleepDisabled", nullptr}, {"batteryCutoffPercent", nullptr}}));
    ASSERT_TRUE(nullSleep);
    EXPECT_EQ(nullSleep->sleep, SleepUserSettings{});

    auto wholeFloat = read(with("/battery/targetLimit", 90.0));
    ASSERT_TRUE(wholeFloat);
    EXPECT_EQ(wholeFloat->battery.targetLimit, 90);

    // The reverse of the whole-float case: an integer is accepted where a floating-point number is
    // expected.
    auto integerTemperature = read(with("/battery/maxBatteryTemp", 35));
    ASSERT_TRUE(integerTemperature);
    EXPECT_EQ(integerTemperature->battery.maxBatteryTemp, 35.0);

    auto nullTarget = read(with("/battery/safetyDrainTargetPercent", nullptr));
    ASSERT_TRUE(nullTarget);
    EXPECT_FALSE(nullTarget->battery.safetyDrainTargetPercent);

    auto nullRole = read(with("/fleet/devices/0/role", nullptr));
    ASSERT_TRUE(nullRole);
    EXPECT_FALSE(nullRole->fleet.devices[0].role);

    // Unknown members are ignored at the top level, inside a section and inside a device, so a
    // file with extra members still loads.
    json extra = validDocument();
    extra["theme"] = "dark";
    extra["battery"]["legacyDrop"] = 3;
    extra["fleet"]["devices"][0]["colour"] = "red";
    EXPECT_TRUE(read(extra));
}

TEST(QuillmarUserSettings, NormalisationBringsValuesIntoRange) {
    struct Case {
        const char* pointer;
        json stored;
        // Takes the record by const reference; the generic lambdas below deduce their auto&
        // parameter from it.
        std::function<void(const QuillmarUserSettings&)> check;
    };
    // Values are corrected, not rejected. The charge limit is clamped to 50 to 100, so 30 gives 50
    // and 120 gives 100. A drain target of 55 is dropped, while 60 is kept. The cutoff snaps to a
    // nearby permitted value: 33 gives 30 and -5 gives 20. The 64-bit extremes are there because
    // subtracting 20 from the minimum would overflow. Mode text is trimmed and lowercased, and an
    // unknown mode becomes "auto". A preset name that is not blank keeps its spaces, and updatedAt
    // is kept without being parsed as a date.
    const Case cases[] = {
        {"/battery/targetLimit", 30, [](auto& s) { EXPECT_EQ(s.battery.targetLimit, 50); }},
        {"/battery/targetLimit", 120, [](auto& s) { EXPECT_EQ(s.battery.targetLimit, 100); }},
        {"/battery/chargeProtectorDropPercent", 99,
         [](auto& s) { EXPECT_EQ(s.battery.chargeProtectorDropPercent, 5); }},
        {"/battery/safetyDrainTargetPercent", 55, [](auto& s) { EXPECT_FALSE(s.battery.safetyDrainTargetPercent); }},
        {"/battery/safetyDrainTargetPercent", 60, [](auto& s) { EXPECT_EQ(s.battery.safetyDrainTargetPercent, 60); }},
        {"/battery/maxBatteryTemp", 70, [](auto& s) { EXPECT_EQ(s.battery.maxBatteryTemp, 60.0); }},
        {"/battery/maxBatteryTemp", 10, [](auto& s) { EXPECT_EQ(s.battery.maxBatteryTemp, 25.0); }},
        {"/sleep/batteryCutoffPercent", 80, [](auto& s) { EXPECT_EQ(s.sleep.batteryCutoffPercent, 80); }},
        {"/sleep/batteryCutoffPercent", 33, [](auto& s) { EXPECT_EQ(s.sleep.batteryCutoffPercent, 30); }},
        {"/sleep/batteryCutoffPercent", -5, [](auto& s) { EXPECT_EQ(s.sleep.batteryCutoffPercent, 20); }},
        {"/sleep/batteryCutoffPercent", std::numeric_limits<std::int64_t>::max(),
         [](auto& s) { EXPECT_EQ(s.sleep.batteryCutoffPercent, 80); }},
        {"/sleep/batteryCutoffPercent", std::numeric_limits<std::int64_t>::min(),
         [](auto& s) { EXPECT_EQ(s.sleep.batteryCutoffPercent, 20); }},
        {"/fan/mode", " Manual \n", [](auto& s) { EXPECT_EQ(s.fan.mode, "manual curve"); }},
        {"/fan/mode", "MANUAL CURVE", [](auto& s) { EXPECT_EQ(s.fan.mode, "manual curve"); }},
        {"/fan/mode", "curve", [](auto& s) { EXPECT_EQ(s.fan.mode, "manual curve"); }},
        {"/fan/mode", "fixed", [](auto& s) { EXPECT_EQ(s.fan.mode, "auto"); }},
        {"/fan/mode", "", [](auto& s) { EXPECT_EQ(s.fan.mode, "auto"); }},
        {"/fan/presetName", " Studio ", [](auto& s) { EXPECT_EQ(s.fan.presetName, " Studio "); }},
        {"/schemaVersion", "v0", [](auto& s) { EXPECT_EQ(s.schemaVersion, "quillmar_user_settings.v1"); }},
        {"/updatedAt", "yesterday", [](auto& s) { EXPECT_EQ(s.updatedAt, "yesterday"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.stored.dump());
        // Goes through the full decode, so each stored value must have an acceptable type before
        // its range is corrected.
        auto settings = read(with(c.pointer, c.stored));
        ASSERT_TRUE(settings);
        c.check(*settings);
    }
}

TEST(QuillmarUserSettings, NotANumberTemperatureBecomesTheLowestLimit) {
    QuillmarUserSettings settings = QuillmarUserSettings::defaults("t");
    // NaN compares false with both limits, so a plain clamp would return it unchanged. The record
    // is built in memory because JSON text cannot express NaN.
    settings.battery.maxBatteryTemp = std::nan("");
    EXPECT_EQ(QuillmarUserSettingsStore::sanitized(settings).battery.maxBatteryTemp, 25.0);
}

TEST(QuillmarUserSettings, EmptyCurvesFallBackToTheBalancedPreset) {
    json document = validDocument();
    document["fan"]["leftCurve"]["points"] = json::array();
    document["fan"]["rightCurve"]["points"] = json::array();
    // A preset name of nothing but whitespace counts as empty and is replaced by the name of the
    // curve in use.
    document["fan"]["presetName"] = " \t ";
    auto settings = read(document);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->fan.leftCurve, FanCurveSettings::defaultBalanced());
    // The left curve is empty too, so both fans end up on the balanced preset.
    EXPECT_EQ(settings->fan.rightCurve, settings->fan.leftCurve);
    EXPECT_EQ(settings->fan.presetName, "curve_balance");

    // An empty right curve copies the left one as it was stored, not the preset.
    json customLeft = validDocument();
    customLeft["fan"]["leftCurve"] = FanCurveSettings::defaultSilent().toSortedJson();
    customLeft["fan"]["rightCurve"]["points"] = json::array();
    // With a silent left curve the blank name becomes "curve_silent", so the fallback name follows
    // the curve and is not a fixed default.
    customLeft["fan"]["presetName"] = "";
    auto copied = read(customLeft);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->fan.rightCurve, FanCurveSettings::defaultSilent());
    EXPECT_EQ(copied->fan.presetName, "curve_silent");
}

TEST(QuillmarUserSettings, FleetDevicesAreCleanedInPlace) {
    const std::string accented = "e\u0301";  // one character, two code points
    std::string longName;
    // Each character takes 3 bytes in UTF-8, one for the letter and two for the combining accent,
    // so 130 of them make 390 bytes and 260 code points.
    for (int i = 0; i < 130; ++i) longName += accented;

    json document = validDocument();
    document["fleet"]["devices"] = json::array({
        {{"id", "  "}, {"displayName", "  "}, {"address", " https://a.example "}, {"enabled", false}, {"role", "   "}},
        {{"id", " render-1 "}, {"displayName", longName}, {"address", ""}, {"enabled", true}},
    });
    // Reading the same document twice shows which values are derived from it and which are
    // generated anew.
    auto first = read(document);
    auto second = read(document);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->fleet.devices.size(), 2u);

    const auto& blank = first->fleet.devices[0];
    EXPECT_TRUE(shared::Uuid::parse(blank.id)) << blank.id;
    // Parsing the id and printing it again gives the same text, so generated ids are already in
    // the standard spelling.
    EXPECT_EQ(blank.id, shared::Uuid::parse(blank.id)->string());
    EXPECT_NE(blank.id, second->fleet.devices[0].id) << "an unsaved blank id is drawn anew on every load";
    EXPECT_EQ(blank.displayName, "Quillmar device");
    EXPECT_EQ(blank.address, "https://a.example");
    EXPECT_FALSE(blank.enabled);
    // A blank role is trimmed to an empty string and stays present. It is not turned into an
    // absent role, as the second device shows.
    EXPECT_EQ(blank.role, std::optional<std::string>(""));

    const auto& named = first->fleet.devices[1];
    EXPECT_EQ(named.id, "render-1");
    // The limit is 128 characters as a reader sees them, here 384 bytes. Counting bytes or code
    // points would cut far shorter and could separate a letter from its accent.
    EXPECT_EQ(named.displayName.size(), 128 * accented.size()) << "cut by characters, never inside one";
    EXPECT_FALSE(named.role);
}

TEST(QuillmarUserSettings, AbsentOptionalsAreLeftOutOfTheFileAndSentAsNullOrEmpty) {
    QuillmarUserSettings settings = QuillmarUserSettings::defaults("2026-08-27T00:00:00Z");
    settings.fleet.devices.push_back({"a", "A", "", true, std::nullopt});
    // An empty role next to an absent one: the file keeps the two apart, while the reply sends an
    // empty string for both.
    settings.fleet.devices.push_back({"b", "B", "", true, ""});

    json file = settings.toFileJson();
    EXPECT_FALSE(file["battery"].contains("safetyDrainTargetPercent"));
    EXPECT_FALSE(file["fleet"]["devices"][0].contains("role"));
    EXPECT_EQ(file["fleet"]["devices"][1]["role"], "");

    json reply = settings.toDictionary();
    // In the reply an absent drain target is an explicit null, because no number could stand for
    // "not set".
    EXPECT_TRUE(reply["battery"]["safety_drain_target_percent"].is_null());
    EXPECT_EQ(reply["fleet"]["devices"][0]["role"], "");
    EXPECT_EQ(reply["fleet"]["devices"][1]["role"], "");
    EXPECT_EQ(reply["schema_version"], "quillmar_user_settings.v1");
    EXPECT_EQ(reply["updated_at"], "2026-08-27T00:00:00Z");
    EXPECT_EQ(reply["fan"]["preset_name"], "curve_balance");
    EXPECT_EQ(reply["fan"]["left_curve"]["name"], "curve_balance");
    EXPECT_EQ(reply["battery"]["target_limit"], 80);
    EXPECT_EQ(reply["battery"]["max_battery_temp"], 35.0);
    // Comparing the whole object also fails if a member is added to the section, which checks on
    // single members would miss.
    EXPECT_EQ(reply["sleep"], (json{{"system_sleep_disabled", false}, {"battery_cutoff_percent", 30}}));
    EXPECT_EQ(reply["fleet"]["devices"][0]["display_name"], "A");
}

TEST(QuillmarUserSettings, DefaultsShareOneBalancedCurveOnBothFans) {
    QuillmarUserSettings defaults = QuillmarUserSettings::defaults("t");
    EXPECT_EQ(defaults.fan.mode, "auto");
    EXPECT_TRUE(defaults.fan.unified);
    EXPECT_EQ(defaults.fan.leftCurve, FanCurveSettings::defaultBalanced());
    EXPECT_EQ(defaults.fan.rightCurve, FanCurveSettings::defaultBalanced());
    // Shows that the defaults come straight from the struct's own initialisers. The literal
    // numbers below are still needed, since a changed initialiser would alter both sides of this
    // comparison.
    EXPECT_EQ(defaults.battery, BatteryUserSettings{});
    EXPECT_EQ(defaults.battery.targetLimit, 80);
    EXPECT_EQ(defaults.battery.maxBatteryTemp, 35.0);
    EXPECT_TRUE(defaults.fleet.devices.empty());
}

}  // namespace
}  // namespace quillmar::store
