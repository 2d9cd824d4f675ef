#pragma once

#include <map>
#include <optional>
#include <string>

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

    nlohmann::json toJson() const;
    static std::optional<UtilityMouseProfile> fromJson(const nlohmann::json& json);
};

}  // namespace quillmar::utilities::input
