#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::utilities::input {

// The settings one mouse brings along: its pointer and scroll speeds and, once saved with
// them, the pointer switches and the smooth-scrolling distance. Coded as JSON whose keys are
// the field names; the two optional fields are left out when absent.
struct UtilityMouseProfile {
    double pointerSpeed = 0;
    double scrollSpeed = 0;
    std::optional<std::map<std::string, bool>> featureToggles;  // by workbench feature name
    std::optional<double> smoothDistanceOffset;

    bool operator==(const UtilityMouseProfile&) const = default;

    // Complete for exactly these (distinct) features: a feature without a stored value is off,
    // stored values of other features are dropped, and the offset (0 when absent) is held to
    // -1...2.
    UtilityMouseProfile resolved(const std::vector<std::string>& featureIDs) const;

    nlohmann::json toJson() const;
    static std::optional<UtilityMouseProfile> fromJson(const nlohmann::json& json);
};

}  // namespace quillmar::utilities::input
