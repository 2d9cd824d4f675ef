/*
 * Pins down how a fan curve is read from JSON, written back, compared, hashed and evaluated at a
 * temperature. Most decoding tests start from one complete document, change or remove a key, and
 * look at the optional value that fromJson returns. The system presets serve as ready-made curves
 * for the round trips and for equality. The evaluation tests build curves point by point instead,
 * because there the stored order of the points matters as much as their values.
 */
#include "shared/FanCurve/FanCurveSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace quillmar::fancurve {
namespace {

using nlohmann::json;

constexpr const char* kPresetId = "0B3E4C1A-9D2F-4E7B-8C6A-5F1D2E3A4B5C";
constexpr const char* kPointId = "1C4F5D2B-0E3A-4F8C-9D7B-6A2E3F4B5C6D";

// Points made without an explicit identifier all share kPointId. The decoder accepts such repeats,
// so a document may hold several points with one identity.
json point(double temperature, double fanPercent, const char* id = kPointId) {
    return {{"id", id}, {"temperature", temperature}, {"fanPercent", fanPercent}};
}

json fullPreset() {
    return {{"id", kPresetId},
            {"name", "Studio"},
            {"points", json::array({point(0, 0), point(100, 100)})},
            {"isSystemPreset", false},
            {"rightPoints", json::array({point(50, 40)})},
            {"appBundleIds", json::array({"com.example.render"})}};
}

// Reduces a curve to its temperature and percent pairs in stored order. Point identifiers are
// dropped, since those of the system presets are not fixed values a test could spell out.
std::vector<std::pair<double, double>> shape(const FanCurveSettings& curve) {
    std::vector<std::pair<double, double>> result;
    for (const auto& p : curve.points) result.emplace_back(p.temperature, p.fanPercent);
    return result;
}

TEST(FanCurveSettings, SystemPresetsAreQuietToLoudWithTheirFixedShapes) {
    const auto& presets = FanCurveSettings::systemPresets();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].name, "curve_silent");
    EXPECT_EQ(presets[1].name, "curve_balance");
    EXPECT_EQ(presets[2].name, "curve_performance");
    for (const auto& preset : presets) {
        EXPECT_TRUE(preset.isSystemPreset);
        EXPECT_TRUE(preset.rightPoints.empty());
        EXPECT_TRUE(preset.appBundleIds.empty());
        ASSERT_EQ(preset.points.size(), 5u);
        EXPECT_EQ(shape(preset).front(), std::make_pair(0.0, 0.0));
        EXPECT_EQ(shape(preset).back(), std::make_pair(100.0, 100.0));
    }
    using Shape = std::vector<std::pair<double, double>>;
    EXPECT_EQ(shape(FanCurveSettings::defaultBalanced()), (Shape{{0, 0}, {45, 35}, {60, 55}, {78, 78}, {100, 100}}));
    EXPECT_EQ(shape(FanCurveSettings::defaultPerformance()), (Shape{{0, 0}, {45, 45}, {60, 70}, {78, 90}, {100, 100}}));
    EXPECT_EQ(shape(FanCurveSettings::defaultSilent()), (Shape{{0, 0}, {50, 0}, {65, 18}, {82, 42}, {100, 100}}));
}

TEST(FanCurveSettings, SystemPresetsAreMadeOncePerProcess) {
    // Comparing addresses shows that both calls return the same object, not merely equal ones.
    EXPECT_EQ(&FanCurveSettings::defaultBalanced(), &FanCurveSettings::defaultBalanced());
    // Equality includes the point identifiers, so this holds only if the list and the accessor
    // carry the same identities.
    EXPECT_EQ(FanCurveSettings::systemPresets()[1], FanCurveSettings::defaultBalanced());
    std::unordered_set<shared::Uuid> pointIds;
    for (const auto& preset : FanCurveSettings::systemPresets()) {
        for (const auto& p : preset.points) pointIds.insert(p.id);
    }
    // Three presets of five points give 15 identifiers, and the set would be smaller if two points
    // shared one.
    EXPECT_EQ(pointIds.size(), 15u);
}

TEST(FanCurveSettings, EncodesAllSixKeysInDeclarationOrder) {
    auto curve = FanCurveSettings::fromJson(fullPreset());
    ASSERT_TRUE(curve);
    std::string point0 = std::string(R"({"id":")") + kPointId + R"(","temperature":0.0,"fanPercent":0.0})";
    // The text is compared, not the parsed value, because comparing parsed objects could hide a
    // change in key order. The whole numbers of the input come out as 0.0 and 100.0, as the fields
    // are doubles.
    EXPECT_EQ(curve->toJson().dump(),
              std::string(R"({"id":")") + kPresetId + R"(","name":"Studio","points":[)" + point0 + R"(,{"id":")" +
                  kPointId + R"(","temperature":100.0,"fanPercent":100.0}],"isSystemPreset":false,)" +
                  R"("rightPoints":[{"id":")" + kPointId + R"(","temperature":50.0,"fanPercent":40.0}],)" +
                  R"("appBundleIds":["com.example.render"]})");
}

TEST(FanCurveSettings, EncodingAndDecodingGivesAnEqualValue) {
    for (const auto& preset : FanCurveSettings::systemPresets()) {
        EXPECT_EQ(FanCurveSettings::fromJson(preset.toJson()), preset);
        // The sorted form differs only in how it is written, and decoding must not depend on key
        // order.
        EXPECT_EQ(FanCurveSettings::fromJson(preset.toSortedJson()), preset);
    }
    auto custom = FanCurveSettings::fromJson(fullPreset());
    ASSERT_TRUE(custom);
    // Going through text as well shows that nothing is lost in printing and parsing the numbers.
    EXPECT_EQ(FanCurveSettings::fromJson(json::parse(custom->toJson().dump())), custom);
}

TEST(FanCurveSettings, MissingOptionalKeysTakeTheirDefaults) {
    json minimal = {{"name", "Studio"}, {"points", json::array({point(40, 20)})}};
    json withNulls = minimal;
    // An explicit null in an optional key must act like a missing key, so both documents run
    // through the same checks.
    for (const char* key : {"id", "isSystemPreset", "rightPoints", "appBundleIds"}) withNulls[key] = nullptr;

    for (const json& text : {minimal, withNulls}) {
        auto first = FanCurveSettings::fromJson(text);
        auto second = FanCurveSettings::fromJson(text);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(first->isSystemPreset);
        EXPECT_TRUE(first->rightPoints.empty());
        EXPECT_TRUE(first->appBundleIds.empty());
        // Each decode draws its own identity, so the two values differ.
        EXPECT_NE(first->id, second->id);
        // The curves differ although their contents match, because equality covers the
        // identifiers. A document without identifiers therefore never equals a second decode of
        // itself here.
        EXPECT_NE(*first, *second);
    }
}

TEST(FanCurveSettings, OneFaultFailsTheWholeDecode) {
    struct Case {
        const char* name;
        json document;
    };
    // Swaps one value in an otherwise valid document, so a refusal can only come from that key.
    auto with = [](const char* key, json value) {
        json document = fullPreset();
        document[key] = std::move(value);
        return document;
    };
    // A point's identifier is required, unlike the preset's own, which is drawn anew when absent.
    json pointWithoutId = point(10, 10);
    pointWithoutId.erase("id");
    json pointWithTextTemperature = point(10, 10);
    pointWithTextTemperature["temperature"] = "10";
    json noName = fullPreset();
    noName.erase("name");

    const Case cases[] = {
        {"point without id", with("points", json::array({point(0, 0), pointWithoutId}))},
        {"point with text temperature", with("points", json::array({pointWithTextTemperature}))},
        {"point id not a UUID", with("points", json::array({point(0, 0, "not-a-uuid")}))},
        {"no name", noName},
        {"null name", with("name", nullptr)},
        {"null points", with("points", nullptr)},
        {"points not a list", with("points", json::object())},
        {"id not a UUID", with("id", "preset-1")},
        {"id a number", with("id", 7)},
        {"isSystemPreset not a Boolean", with("isSystemPreset", "yes")},
        {"rightPoints malformed", with("rightPoints", json::array({1}))},
        {"appBundleIds with a number", with("appBundleIds", json::array({"com.example", 3}))},
        {"not an object", json::array()},
    };
    // A bad element rejects the whole curve instead of being skipped, even next to a valid point,
    // and the error text must be filled in.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(FanCurveSettings::fromJson(c.document, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(FanCurveSettings, UnknownKeysAreIgnoredAndPointsKeepTheirStoredOrder) {
    json document = fullPreset();
    document["colour"] = "teal";
    document["points"] = json::array({point(80, 90), point(20, 10)});
    document["points"][0]["comment"] = "hot";
    auto curve = FanCurveSettings::fromJson(document);
    ASSERT_TRUE(curve);
    // Decoding does not sort: 80 stays ahead of 20. Sorting belongs to percentAt, and the stored
    // order decides between points of equal temperature there.
    EXPECT_EQ(shape(*curve), (std::vector<std::pair<double, double>>{{80, 90}, {20, 10}}));
}

TEST(FanCurveSettings, LowerCaseIdentifiersAreReadAndWrittenUpperCase) {
    json document = fullPreset();
    document["id"] = "0b3e4c1a-9d2f-4e7b-8c6a-5f1d2e3a4b5c";
    auto curve = FanCurveSettings::fromJson(document);
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->toJson()["id"], kPresetId);
}

TEST(FanCurveSettings, EqualityAndHashingUseEveryFieldIncludingPointIdentity) {
    FanCurveSettings a = FanCurveSettings::defaultBalanced();
    FanCurveSettings b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());

    // Only the identifiers change here, while every temperature and percent stays the same.
    for (auto& p : b.points) p.id = shared::Uuid::random();
    EXPECT_NE(a, b) << "same shape, different point identities";

    FanCurveSettings zero = a;
    FanCurveSettings negativeZero = a;
    // Zero and negative zero compare equal but have different bit patterns. Hashing the raw bits
    // would give equal curves different hashes and break lookups in unordered containers.
    negativeZero.points[0].temperature = -0.0;
    negativeZero.points[0].fanPercent = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hashValue(), negativeZero.hashValue());
    EXPECT_EQ(std::hash<FanCurveSettings>{}(zero), std::hash<FanCurveSettings>{}(negativeZero));
}

TEST(FanCurveSettings, ReplyFormUsesSnakeCaseKeys) {
    auto curve = FanCurveSettings::fromJson(fullPreset());
    ASSERT_TRUE(curve);
    json reply = curve->toDictionary();
    EXPECT_EQ(reply["id"], kPresetId);
    EXPECT_EQ(reply["is_system_preset"], false);
    EXPECT_EQ(reply["app_bundle_ids"], json::array({"com.example.render"}));
    // The reply form renames the keys inside each point too, so fanPercent becomes fan_percent.
    EXPECT_EQ(reply["points"][1], (json{{"id", kPointId}, {"temperature", 100.0}, {"fan_percent", 100.0}}));
    EXPECT_EQ(reply["right_points"].size(), 1u);
    EXPECT_EQ(reply.size(), 6u);
}

TEST(FanCurveSettings, PercentAtInterpolatesAlongTheSortedLeftCurve) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<std::pair<double, double>> points;
        double temperature;
        double expected;
    };
    // Sorted, this is (30, 20), (50, 40), (70, 80). At 40 the result is halfway from 20 to 40, so
    // 30; at 60 it is halfway from 40 to 80, so 60. Outside the range the nearest end point
    // answers, also for the infinities, while NaN gives 0.
    const std::vector<std::pair<double, double>> unsorted{{50, 40}, {30, 20}, {70, 80}};
    const std::vector<std::pair<double, double>> step{{30, 20}, {50, 40}, {50, 60}, {70, 80}};
    // The same points as in step with the pair at 50 swapped. The sort must keep equal
    // temperatures in stored order: 50 now gives 60, and 60 lies halfway from (50, 40) to (70,
    // 80), so 60 instead of 70.
    const std::vector<std::pair<double, double>> stepStoredHighFirst{{30, 20}, {50, 60}, {50, 40}, {70, 80}};
    const Case cases[] = {
        {unsorted, 20, 20},
        {unsorted, 40, 30},
        {unsorted, 60, 60},
        {unsorted, 90, 80},
        {unsorted, -inf, 20},
        {unsorted, inf, 80},
        {unsorted, nan, 0},
        // At a step the first stored point of the pair answers, and beyond it the last one.
        {step, 50, 40},
        {step, 60, 70},
        {stepStoredHighFirst, 50, 60},
        {stepStoredHighFirst, 60, 60},
        {{{40, 35}}, -10, 35},
        {{{40, 35}}, 100, 35},
        {{}, 50, 0},
    };
    for (const auto& c : cases) {
        FanCurveSettings curve;
        for (auto [t, f] : c.points) curve.points.push_back(CurvePoint::make(t, f));
        // A right-hand point at full speed would show in the result if the left curve's evaluation
        // ever took it in.
        curve.rightPoints.push_back(CurvePoint::make(0, 100));  // never used
        EXPECT_DOUBLE_EQ(curve.percentAt(c.temperature), c.expected) << c.temperature << " over " << c.points.size();
    }
}

TEST(FanCurveSettings, PercentAtSortsALongCurveWithRepeatedTemperatures) {
    // Long enough that a sort switches away from insertion sort; every temperature twice,
    // the higher percent stored first, in falling order.
    FanCurveSettings curve;
    // Makes 21 temperatures with two points each, 42 in all, such as (50, 51) followed by (50,
    // 50).
    for (int t = 100; t >= 0; t -= 5) {
        curve.points.push_back(CurvePoint::make(t, t + 1.0));
        curve.points.push_back(CurvePoint::make(t, t));
    }
    // Below the range the first stored point at 0 answers, which is (0, 1). Above it the last
    // stored point at 100 answers, which is (100, 100). An unstable sort could swap either pair.
    EXPECT_DOUBLE_EQ(curve.percentAt(-1), 1.0);
    EXPECT_DOUBLE_EQ(curve.percentAt(50), 51.0);
    EXPECT_DOUBLE_EQ(curve.percentAt(52.5), 53.0);  // halfway from (50, 50) to (55, 56)
    EXPECT_DOUBLE_EQ(curve.percentAt(101), 100.0);
}

}  // namespace
}  // namespace quillmar::fancurve
