/*
 * Writes a smoke case as JSON whose keys keep the order of insertion here, with the expected
 * action as its raw text.
 */
#include "daemon/policy/InterlockTestCase.h"

namespace quillmar::policy {

nlohmann::ordered_json InterlockTestCase::toJson() const {
    nlohmann::ordered_json out;
    out["id"] = id;
    out["title"] = title;
    out["severityTier"] = severityTier;
    out["context"] = context.toJson();
    out["expectedAction"] = rawValue(expectedAction);
    if (expectedDecisionId) out["expectedDecisionId"] = *expectedDecisionId;
    return out;
}

}  // namespace quillmar::policy
