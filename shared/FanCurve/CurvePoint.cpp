/*
 * Writes a curve point as JSON in either key order, reads it back and hashes it. Both writers
 * share one template, and reading collects its faults in a JsonFieldReader.
 */
#include "shared/FanCurve/CurvePoint.h"

#include "shared/FanCurve/Hashing.h"
#include "shared/Json/JsonFieldReader.h"

namespace quillmar::fancurve {
namespace {

// The order of the assignments shows only in `ordered_json`, which keeps it; plain `json` sorts
// its keys.
template <class Json>
Json encode(const CurvePoint& point) {
    Json json = Json::object();
    json["id"] = point.id.string();
    json["temperature"] = point.temperature;
    json["fanPercent"] = point.fanPercent;
    return json;
}

}  // namespace

nlohmann::ordered_json CurvePoint::toJson() const {
    return encode<nlohmann::ordered_json>(*this);
}

nlohmann::json CurvePoint::toSortedJson() const {
    return encode<nlohmann::json>(*this);
}

std::optional<CurvePoint> CurvePoint::fromJson(const nlohmann::json& value, std::string* error,
                                               const std::string& path) {
    shared::JsonFieldReader reader(value, path);
    std::string idText = reader.requiredString("id");
    std::optional<shared::Uuid> id = shared::Uuid::parse(idText);
    // Raised only while no earlier fault is noted, so a missing "id" is not also reported as
    // malformed.
    if (reader.ok() && !id) reader.fail(reader.memberPath("id") + ": not a UUID");
    double temperature = reader.requiredNumber("temperature");
    double fanPercent = reader.requiredNumber("fanPercent");
    // Dereferencing `id` below relies on this exit, as an id that did not parse has made the
    // reader fail.
    if (!reader.ok()) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    return CurvePoint{*id, temperature, fanPercent};
}

// Uses the three members that the defaulted == compares, so equal ids and values are hashed alike.
// A new member joins == by itself but has to be added here by hand.
std::size_t CurvePoint::hashValue() const {
    std::size_t seed = id.hashValue();
    detail::hashCombine(seed, detail::hashDouble(temperature));
    detail::hashCombine(seed, detail::hashDouble(fanPercent));
    return seed;
}

}  // namespace quillmar::fancurve
