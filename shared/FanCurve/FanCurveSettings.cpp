/*
 * Supplies the three built-in fan curves, converts curves to and from JSON, and works out the fan
 * percentage at a temperature. toJson and toSortedJson write the camel-case keys that fromJson
 * reads, while toDictionary writes a snake-case form. Decoding passes one JsonFieldReader through
 * every step, nested points included, so a fault anywhere decides the final result.
 */
#include "shared/FanCurve/FanCurveSettings.h"

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "shared/FanCurve/Hashing.h"
#include "shared/Json/JsonFieldReader.h"

namespace quillmar::fancurve {
namespace {

// Every point gets a random id from `make`, so the ids of a built-in curve's points differ from
// one run of the program to the next.
FanCurveSettings systemPreset(std::string name, std::initializer_list<std::pair<double, double>> shape) {
    FanCurveSettings preset;
    preset.name = std::move(name);
    for (const auto& [temperature, fanPercent] : shape)
        preset.points.push_back(CurvePoint::make(temperature, fanPercent));
    preset.isSystemPreset = true;
    return preset;
}

template <class Json>
Json encodePoints(const std::vector<CurvePoint>& points) {
    Json list = Json::array();
    for (const auto& point : points) {
        // The point's encoder has to match the list's type. A sorted point put into an ordered
        // list would be converted but keep its sorted keys, with "fanPercent" ahead of "id".
        if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
            list.push_back(point.toJson());
        } else {
            list.push_back(point.toSortedJson());
        }
    }
    return list;
}

template <class Json>
Json encode(const FanCurveSettings& curve) {
    Json json = Json::object();
    // `ordered_json` keeps the order written here; `json` puts "appBundleIds" first and
    // "rightPoints" last.
    json["id"] = curve.id.string();
    json["name"] = curve.name;
    json["points"] = encodePoints<Json>(curve.points);
    json["isSystemPreset"] = curve.isSystemPreset;
    json["rightPoints"] = encodePoints<Json>(curve.rightPoints);
    json["appBundleIds"] = curve.appBundleIds;
    return json;
}

// Decodes a list of points; one bad point fails the list.
std::optional<std::vector<CurvePoint>> decodePoints(const nlohmann::json& list, const std::string& path,
                                                    shared::JsonFieldReader& reader) {
    std::vector<CurvePoint> points;
    points.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string error;
        // The index goes into the path, so a fault in the third point is reported under "[2]".
        auto point = CurvePoint::fromJson(list[i], &error, path + "[" + std::to_string(i) + "]");
        if (!point) {
            // Hands the point's own message on to the curve's reader; the caller relies on this,
            // since it replaces the missing result by an empty list.
            reader.fail(error);
            return std::nullopt;
        }
        points.push_back(*point);
    }
    return points;
}

nlohmann::json pointDictionaries(const std::vector<CurvePoint>& points) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& point : points) {
        // Each inner pair starts with a text, which makes the library build an object here and not
        // a list of lists.
        list.push_back(
            {{"id", point.id.string()}, {"temperature", point.temperature}, {"fan_percent", point.fanPercent}});
    }
    return list;
}

// The length goes in ahead of the points, so even an empty list contributes to the seed.
void hashPoints(std::size_t& seed, const std::vector<CurvePoint>& points) {
    detail::hashCombine(seed, points.size());
    for (const auto& point : points) detail::hashCombine(seed, point.hashValue());
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference, and
// the random point ids stay the same throughout a run.
const FanCurveSettings& FanCurveSettings::defaultBalanced() {
    static const FanCurveSettings preset =
        systemPreset("curve_balance", {{0, 0}, {45, 35}, {60, 55}, {78, 78}, {100, 100}});
    return preset;
}

const FanCurveSettings& FanCurveSettings::defaultPerformance() {
    static const FanCurveSettings preset =
        systemPreset("curve_performance", {{0, 0}, {45, 45}, {60, 70}, {78, 90}, {100, 100}});
    return preset;
}

// The fan stays at 0 up to 50 °C and then climbs: 57.5 °C, halfway to the next point, gives 9.
const FanCurveSettings& FanCurveSettings::defaultSilent() {
    static const FanCurveSettings preset =
        systemPreset("curve_silent", {{0, 0}, {50, 0}, {65, 18}, {82, 42}, {100, 100}});
    return preset;
}

// Holds copies of the three presets, ids included, so a point found here equals the one in the
// single preset.
const std::vector<FanCurveSettings>& FanCurveSettings::systemPresets() {
    static const std::vector<FanCurveSettings> presets{defaultSilent(), defaultBalanced(), defaultPerformance()};
    return presets;
}

nlohmann::ordered_json FanCurveSettings::toJson() const {
    return encode<nlohmann::ordered_json>(*this);
}

nlohmann::json FanCurveSettings::toSortedJson() const {
    return encode<nlohmann::json>(*this);
}

std::optional<FanCurveSettings> FanCurveSettings::fromJson(const nlohmann::json& value, std::string* error,
                                                           const std::string& path) {
    shared::JsonFieldReader reader(value, path);
    FanCurveSettings curve;
    // A curve without "id" is accepted and keeps the id it was constructed with; one whose id does
    // not parse is refused.
    if (auto idText = reader.optionalString("id")) {
        auto id = shared::Uuid::parse(*idText);
        if (id) {
            curve.id = *id;
        } else {
            reader.fail(reader.memberPath("id") + ": not a UUID");
        }
    }
    curve.name = reader.requiredString("name");
    const nlohmann::json& points = reader.requiredArray("points");
    // `points` is worth reading only if the array was there, hence the test. An earlier fault in
    // the id or the name skips the decoding as well.
    if (reader.ok())
        curve.points = decodePoints(points, reader.memberPath("points"), reader).value_or(std::vector<CurvePoint>{});
    curve.isSystemPreset = reader.optionalBool("isSystemPreset").value_or(false);
    // Optional, unlike "points": without the key the right-hand list stays as constructed, but one
    // bad point in it fails the whole curve.
    if (const nlohmann::json* rightPoints = reader.optionalArray("rightPoints"); rightPoints && reader.ok()) {
        curve.rightPoints =
            decodePoints(*rightPoints, reader.memberPath("rightPoints"), reader).value_or(std::vector<CurvePoint>{});
    }
    if (const nlohmann::json* bundleIds = reader.optionalArray("appBundleIds"); bundleIds && reader.ok()) {
        for (std::size_t i = 0; i < bundleIds->size(); ++i) {
            const auto& bundleId = (*bundleIds)[i];
            if (!bundleId.is_string()) {
                reader.fail(reader.memberPath("appBundleIds") + "[" + std::to_string(i) + "]: expected a string");
                // Stops at the first bad entry. The ids gathered before it stay in `curve`, but
                // the reader has already noted the fault.
                break;
            }
            curve.appBundleIds.push_back(bundleId.get<std::string>());
        }
    }
    return reader.finish(curve, error);
}

// Not meant for fromJson: the points carry "fan_percent" here, while CurvePoint::fromJson requires
// "fanPercent".
nlohmann::json FanCurveSettings::toDictionary() const {
    return {{"id", id.string()},
            {"name", name},
            {"points", pointDictionaries(points)},
            {"is_system_preset", isSystemPreset},
            {"right_points", pointDictionaries(rightPoints)},
            {"app_bundle_ids", appBundleIds}};
}

// Interpolates in a straight line between the two neighbouring points. On the balanced curve 50 °C
// lies a third of the way from (45, 35) to (60, 55), which gives 35 + 5 / 15 * 20, about 41.7.
double FanCurveSettings::percentAt(double temperature) const {
    if (points.empty()) return 0;
    // Sorts a copy, since the stored points may be in any order and this method must not change
    // them.
    auto sorted = points;
    // Stable: a sort that may reorder equal temperatures would make a step in the curve
    // (two points at one temperature) answer differently from one run to the next.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.temperature < b.temperature; });
    // Outside the points the curve runs flat at its end values. A single point therefore answers
    // for every temperature but NaN.
    if (temperature <= sorted.front().temperature) return sorted.front().fanPercent;
    if (temperature >= sorted.back().temperature) return sorted.back().fanPercent;
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const auto& a = sorted[i];
        const auto& b = sorted[i + 1];
        // The first matching segment wins, and its ends are inclusive. With (40, 20), (60, 30),
        // (60, 80) and (90, 100), exactly 60 °C gives 30 from the first segment, while anything
        // just above it starts from 80.
        if (!(a.temperature <= temperature && temperature <= b.temperature)) continue;
        const double span = b.temperature - a.temperature;
        if (span == 0) return b.fanPercent;
        return a.fanPercent + (temperature - a.temperature) / span * (b.fanPercent - a.fanPercent);
    }
    return 0;  // only a temperature that compares with nothing (NaN) gets here
}

// Feeds in the id, name, both point lists, the preset flag and the bundle ids. Equal curves must
// hash alike, so nothing that equality ignores may be added.
std::size_t FanCurveSettings::hashValue() const {
    std::size_t seed = id.hashValue();
    detail::hashCombine(seed, std::hash<std::string>{}(name));
    hashPoints(seed, points);
    detail::hashCombine(seed, std::hash<bool>{}(isSystemPreset));
    hashPoints(seed, rightPoints);
    detail::hashCombine(seed, appBundleIds.size());
    for (const auto& bundleId : appBundleIds) detail::hashCombine(seed, std::hash<std::string>{}(bundleId));
    return seed;
}

}  // namespace quillmar::fancurve
