#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::hardware {

// One feature as the daemon sees it: how far it is implemented, which hardware it touches,
// which socket commands change and report it, and which capabilities it needs.
struct BackendFeatureDefinition {
    std::string id;              // dotted, domain first ("fan.smart_target")
    std::string title;           // English display title
    std::string backendStatus;   // "implemented", "partial" or "planned"
    std::string hardwareDomain;  // "fan", "sensor", "battery", "power", "cloud", "sleep", …
    std::string notes;
    std::optional<std::string> primaryCommand;
    std::optional<std::string> readCommand;
    std::vector<std::string> hardwareRequirements;

    // One row of the reply; the command keys are left out when absent, never null.
    nlohmann::json toDictionary() const;
};

}  // namespace quillmar::hardware
