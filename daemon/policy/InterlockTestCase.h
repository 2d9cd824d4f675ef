#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/policy/InterlockAction.h"
#include "daemon/policy/InterlockContext.h"

namespace quillmar::policy {

// One fixed smoke case: a context and the decision the interlock engine must reach on it.
struct InterlockTestCase {
    std::string id;  // "S-01" …
    std::string title;
    std::string severityTier;  // "S", "A", "B" or "C"
    InterlockContext context;
    InterlockAction expectedAction = InterlockAction::none;
    std::optional<std::string> expectedDecisionId;  // absent: no rule may fire

    // "expectedDecisionId" is left out when absent.
    nlohmann::ordered_json toJson() const;
};

}  // namespace quillmar::policy
