/*
 * Converts a mouse's settings between JSON and the struct, and fills in what a stored profile
 * leaves out. Reading gives up the whole profile on one malformed field instead of returning part
 * of it, while writing omits absent optionals so that a later read finds them absent again. The
 * distance is limited when a profile is resolved, not when it is read, so a decoded profile may
 * still hold a value outside the range.
 */
#include "Quillmar/Utilities/Pointer/UtilityMouseProfile.h"

#include <algorithm>

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::utilities::input {

UtilityMouseProfile UtilityMouseProfile::resolved(const std::vector<std::string>& featureIDs) const {
    std::map<std::string, bool> toggles;
    for (const auto& id : featureIDs) {
        bool on = false;
        if (featureToggles)
            if (const auto found = featureToggles->find(id); found != featureToggles->end()) on = found->second;
        toggles[id] = on;
    }
    // A stored distance of 2.6 becomes 2.0 and one of -3 becomes -1.0; both speeds are copied as
    // they are.
    return UtilityMouseProfile{pointerSpeed, scrollSpeed, std::move(toggles),
                               std::clamp(smoothDistanceOffset.value_or(0.0), -1.0, 2.0)};
}

nlohmann::json UtilityMouseProfile::toJson() const {
    nlohmann::json object{{"pointerSpeed", pointerSpeed}, {"scrollSpeed", scrollSpeed}};
    if (featureToggles) object["featureToggles"] = *featureToggles;
    if (smoothDistanceOffset) object["smoothDistanceOffset"] = *smoothDistanceOffset;
    return object;
}

std::optional<UtilityMouseProfile> UtilityMouseProfile::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    shared::JsonFieldReader reader(object, "profile");
    UtilityMouseProfile profile{reader.requiredNumber("pointerSpeed"), reader.requiredNumber("scrollSpeed"),
                                std::nullopt, std::nullopt};
    // An explicit null counts as absent, like a missing key.
    if (const auto toggles = object.find("featureToggles"); toggles != object.end() && !toggles->is_null()) {
        if (!toggles->is_object()) return std::nullopt;
        std::map<std::string, bool> values;
        for (const auto& [key, value] : toggles->items()) {
            if (!value.is_boolean()) return std::nullopt;
            values[key] = value.get<bool>();
        }
        profile.featureToggles = std::move(values);
    }
    if (const auto offset = object.find("smoothDistanceOffset"); offset != object.end() && !offset->is_null()) {
        if (!offset->is_number()) return std::nullopt;
        profile.smoothDistanceOffset = offset->get<double>();
    }
    if (!reader.ok()) return std::nullopt;
    return profile;
}

}  // namespace quillmar::utilities::input
