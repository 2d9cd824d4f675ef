/*
 * Chooses between two firing decisions by id first and by severity only when no fixed pairing
 * applies, so swapping the arguments matters only on a severity tie.
 */
#include "daemon/policy/InterlockHierarchy.h"

namespace quillmar::policy {

std::string InterlockHierarchy::compare(const InterlockDecision& lhs, const InterlockDecision& rhs) {
    if (lhs.id == "IL-09" || rhs.id == "IL-09") return "IL-09";
    if ((lhs.id == "IL-01" && rhs.id == "IL-06") || (rhs.id == "IL-01" && lhs.id == "IL-06")) return "IL-01";
    if ((lhs.id == "IL-03" && rhs.id == "IL-02") || (rhs.id == "IL-03" && lhs.id == "IL-02")) return "IL-03";
    return rhs.severity > lhs.severity ? rhs.id : lhs.id;
}

}  // namespace quillmar::policy
