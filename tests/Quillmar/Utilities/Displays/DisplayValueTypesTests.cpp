/*
 * Pins down the plain values behind the display features: who a monitor is, how monitors are
 * arranged, how brightness is calibrated and which keys calibrations are stored under. Identities
 * supply the order that DisplayLayout::sorted uses, and because decoding sorts too, a stored
 * arrangement can be compared directly with a fresh capture. Decoding is also the gate for stored
 * data: a layout or calibration out of range comes back as an empty optional, not as a corrected
 * value. The calibration tests follow the line from a 0 to 1 brightness to a raw monitor value and
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quillmar/Utilities/Displays/UtilityDisplayLayout.h"

namespace quillmar::utilities::displays {
namespace {

using nlohmann::json;
using State = DisplayLayout::State;

DisplayIdentity identity(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial, bool builtIn) {
    return {vendor, model, serial, DisplayIdentity::synthesizedName(vendor, model, serial, builtIn), builtIn};
}

// Puts the display at x on the line y = 0, unrotated, with one fixed mode and no colour profile,
// so states built here differ just in identity and x.
State state(DisplayIdentity who, std::int32_t x = 0) {
    return State{std::move(who), {x, 0}, 0, {1, 1920, 1080, 1920, 1080, 60.0}, std::nullopt};
}

TEST(DisplayIdentityTest, NamesAndOrderFollowTheReportedNumbers) {
    EXPECT_EQ(identity(16, 32, 0, true).name, "Display-16-32-0-1");
    // The fourth part of the key is a rank, 0 for built in, which is the reverse of the flag that
    // ends the name (1 for built in). The rank is what brings the built-in twin to the front.
    EXPECT_EQ(identity(16, 32, 0, true).sortKey(), "16-32-0-0-Display-16-32-0-1");
    // Plain text order: vendor 1552 before vendor 610.
    EXPECT_LT(identity(1552, 1, 1, false), identity(610, 1, 1, false));
    // The built-in twin first.
    EXPECT_LT(identity(16, 32, 0, true), identity(16, 32, 0, false));
    // An identity must not come before itself; the standard sorting functions rely on that.
    EXPECT_FALSE(identity(16, 32, 0, false) < identity(16, 32, 0, false));
}

TEST(DisplayLayoutTest, SortingIsStableAndEqualityOrderSensitive) {
    DisplayIdentity twin{5, 5, 5, "same", false};
    // As text the keys start with 1552, 5, 5 and 610, so the twins land in the middle. Comparing
    // vendors as numbers would have put them first.
    const auto layout = DisplayLayout::sorted(
        {state(identity(610, 1, 1, false)), state(twin, 100), state(identity(1552, 1, 1, false)), state(twin, 200)});
    ASSERT_EQ(layout.displays.size(), 4u);
    EXPECT_EQ(layout.displays[0].identity.vendor, 1552u);
    EXPECT_EQ(layout.displays[1].origin.x, 100);  // equal keys keep their input order
    EXPECT_EQ(layout.displays[2].origin.x, 200);
    EXPECT_EQ(layout.displays[3].identity.vendor, 610u);

    DisplayLayout reversed{{layout.displays.rbegin(), layout.displays.rend()}};
    EXPECT_NE(reversed, layout);
}

TEST(DisplayLayoutTest, JsonRoundTripOmitsAnAbsentProfileAndReadsNullAsAbsent) {
    auto withProfile = state(identity(610, 2, 3, false));
    withProfile.colorProfileURL = "file:///usr/share/color/icc/a.icc";
    // Key 16 sorts before key 610, so index 0 below is the built-in display without a profile and
    // index 1 the one with it.
    const auto layout = DisplayLayout::sorted({state(identity(16, 32, 0, true)), withProfile});
    const json stored = layout.toJson();
    EXPECT_FALSE(stored["displays"][0].contains("colorProfileURL"));
    EXPECT_EQ(stored["displays"][1]["colorProfileURL"], "file:///usr/share/color/icc/a.icc");
    EXPECT_EQ(stored["displays"][0]["identity"]["builtIn"], true);
    EXPECT_EQ(stored["displays"][0]["mode"]["refreshRate"], 60.0);
    EXPECT_EQ(DisplayLayout::fromJson(stored), layout);

    json nullProfile = stored;
    nullProfile["displays"][1]["colorProfileURL"] = nullptr;
    const auto decoded = DisplayLayout::fromJson(nullProfile);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->displays[1].colorProfileURL, std::nullopt);
}

// A stored layout in another order than a capture's would never match and be re-applied at
// every check; it is read back sorted instead.
TEST(DisplayLayoutTest, DecodingSortsSoAStoredLayoutMatchesACapture) {
    const auto captured =
        DisplayLayout::sorted({state(identity(16, 32, 0, true)), state(identity(610, 7, 9, false), 1920)});
    json stored = captured.toJson();
    // With the entries swapped, the comparison below can hold only if decoding sorts; a captured
    // layout is already in order.
    std::swap(stored["displays"][0], stored["displays"][1]);
    EXPECT_EQ(DisplayLayout::fromJson(stored), captured);
}

TEST(DisplayLayoutTest, DecodingRefusesLayoutsThatCanNeverBeApplied) {
    const json good =
        DisplayLayout::sorted({state(identity(16, 32, 0, true)), state(identity(610, 7, 9, false), 1920)}).toJson();
    struct Case {
        const char* what;
        std::function<void(json&)> damage;
    };
    // One value is spoiled per case in a layout that is otherwise accepted, so a refusal points at
    // that value. The two 32-bit cases are one past the limit: 4294967296 cut down to 32 bits
    // would become serial 0, and 2147483648 would turn into a negative origin.
    const std::vector<Case> cases{
        {"the same display twice", [](json& j) { j["displays"][1] = j["displays"][0]; }},
        {"zero width", [](json& j) { j["displays"][0]["mode"]["width"] = 0; }},
        {"negative pixel height", [](json& j) { j["displays"][1]["mode"]["pixelHeight"] = -1080; }},
        {"absurd size", [](json& j) { j["displays"][1]["mode"]["pixelWidth"] = 1 << 20; }},
        {"negative rate", [](json& j) { j["displays"][0]["mode"]["refreshRate"] = -60; }},
        {"rotation not a quarter turn", [](json& j) { j["displays"][0]["rotation"] = 45; }},
        {"rotation out of range", [](json& j) { j["displays"][0]["rotation"] = 360; }},
        {"serial past 32 bits", [](json& j) { j["displays"][0]["identity"]["serial"] = 4294967296LL; }},
        {"origin past 32 bits", [](json& j) { j["displays"][0]["origin"]["y"] = 2147483648LL; }},
        {"mode id missing", [](json& j) { j["displays"][0]["mode"].erase("modeID"); }},
        {"displays not an array", [](json& j) { j["displays"] = json::object(); }},
    };
    for (const auto& c : cases) {
        json damaged = good;
        c.damage(damaged);
        EXPECT_EQ(DisplayLayout::fromJson(damaged), std::nullopt) << c.what;
    }
    // The counterpart to the refused 45 and 360: a quarter turn other than 0 has to get through.
    json rotated = good;
    rotated["displays"][1]["rotation"] = 270;
    EXPECT_TRUE(DisplayLayout::fromJson(rotated));
}

TEST(BrightnessCalibrationTest, ValuesFollowThePiecewiseLine) {
    const BrightnessCalibration c{10, 40, 100};
    struct Row {
        double x;
        std::uint16_t raw;
    };
    // From 0 to 0.5 the line runs from 10 to 40, and from 0.5 to 1 from 40 to 100. So 0.25 gives
    // 10 + 30 × 0.5 = 25, and 0.125 gives 17.5, rounded up to 18. Input outside 0 to 1 is held at
    // the nearer end, and NaN gives the minimum.
    for (const Row& row : {Row{0.25, 25}, Row{0.75, 70}, Row{0.5, 40}, Row{1.0, 100}, Row{7.0, 100}, Row{-0.1, 10},
                           Row{std::nan(""), 10}, Row{0.0, 10}, Row{0.125, 18}})
        EXPECT_EQ(c.value(row.x), row.raw) << row.x;
    // The way back: 70 lies halfway between 40 and 100, hence 0.5 + 0.5 × 30 / 60 = 0.75.
    EXPECT_EQ(c.normalizedValue(70), 0.75);
    EXPECT_EQ(c.normalizedValue(5), 0.0);
    EXPECT_EQ(c.normalizedValue(500), 1.0);
    // With minimum and midpoint equal the lower half has no length to divide by. Raw values at or
    // below that point read as 0.5.
    EXPECT_EQ((BrightnessCalibration{20, 20, 80}.normalizedValue(3)), 0.5);
    EXPECT_EQ((BrightnessCalibration{20, 20, 80}.normalizedValue(20)), 0.5);
}

// Only damaged data holds points out of order; it must still give values a monitor accepts.
TEST(BrightnessCalibrationTest, DamagedPointsNeverLeaveTheSixteenBitRange) {
    const BrightnessCalibration damaged{60000, 100, 65535};
    EXPECT_EQ(damaged.value(0.5), 100);
    EXPECT_EQ(damaged.value(0.25), 30050);
    const BrightnessCalibration falling{0, 65535, 0};
    // 0.9 is four fifths of the way from the midpoint to the top: 65535 − 65535 × 0.8 = 13107.
    EXPECT_EQ(falling.value(0.9), 13107);
    const BrightnessCalibration below{500, 65535, 0};
    for (double x : {0.0, 0.3, 0.6, 0.99, 1.0}) {
        const double n = below.normalizedValue(static_cast<std::uint16_t>(x * 65535));
        // Both comparisons are false for NaN, so this also catches a division by zero that yields
        // one.
        EXPECT_TRUE(n >= 0 && n <= 1) << x;
    }
}

TEST(BrightnessCalibrationTest, TheValidatingConstructorRefusesWhatCannotBeStored) {
    EXPECT_EQ(BrightnessCalibration::fromNormalized(0, 0.5, 1, 100), (BrightnessCalibration{0, 50, 100}));
    // The three shares are multiplied by the hardware maximum: 0.1, 0.4 and 1 of 80 are 8, 32 and
    // 80.
    EXPECT_EQ(BrightnessCalibration::fromNormalized(0.1, 0.4, 1, 80), (BrightnessCalibration{8, 32, 80}));
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double a, m, top;
        std::uint16_t hardware;
    };
    // NaN compares false with everything, so a check that merely looks for values too large or out
    // of order would let it pass.
    for (const Row& r : {Row{0, 0.5, 1, 0}, Row{0.6, 0.5, 1, 100}, Row{0, 0.5, 1.1, 100}, Row{-0.1, 0.5, 1, 100},
                         Row{0, inf, 1, 100}, Row{std::nan(""), 0.5, 1, 100}, Row{0, 0.5, -inf, 100}})
        EXPECT_EQ(BrightnessCalibration::fromNormalized(r.a, r.m, r.top, r.hardware), std::nullopt)
            << r.a << " " << r.m << " " << r.top << " " << r.hardware;
}

TEST(BrightnessCalibrationTest, StoredCalibrationsAreRangeChecked) {
    EXPECT_EQ(BrightnessCalibration::fromJson(json{{"minimum", 5}, {"midpoint", 40}, {"maximum", 65535}}),
              (BrightnessCalibration{5, 40, 65535}));
    // Covers one past 16 bits, a negative value, a midpoint outside minimum to maximum on either
    // side, and a missing field.
    for (const json& bad :
         {json{{"minimum", 5}, {"midpoint", 40}, {"maximum", 65536}},
          json{{"minimum", -1}, {"midpoint", 40}, {"maximum", 100}},
          json{{"minimum", 50}, {"midpoint", 40}, {"maximum", 100}},
          json{{"minimum", 5}, {"midpoint", 140}, {"maximum", 100}}, json{{"minimum", 5}, {"midpoint", 40}}})
        EXPECT_EQ(BrightnessCalibration::fromJson(bad), std::nullopt) << bad.dump();
}

TEST(CalibrationKeysTest, OnlyDistinguishableExternalMonitorsGetAKey) {
    const std::map<std::uint32_t, DisplayIdentity> displays{
        {1, identity(16, 32, 7, true)},   // built in
        {2, identity(16, 32, 7, false)},  // its external twin: still unique among externals
        {3, identity(34, 99, 0, false)},  // no serial
        {4, identity(77, 5, 12, false)},  // identical pair
        {5, {77, 5, 12, "other name", false}},
    };
    // A key is vendor, model and serial joined by colons. Displays 4 and 5 share those numbers, so
    // both go without a key even though their names differ; giving one to either would let one
    // monitor take the other's calibration.
    EXPECT_EQ(calibrationIdentityKeys(displays), (std::map<std::uint32_t, std::string>{{2, "16:32:7"}}));
}

}  // namespace
}  // namespace quillmar::utilities::displays
