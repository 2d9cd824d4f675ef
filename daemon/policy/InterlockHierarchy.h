#pragma once

#include <string>

#include "daemon/policy/InterlockDecision.h"

namespace quillmar::policy {

// Which of two firing interlocks wins.
struct InterlockHierarchy {
    // The id of the winner: SCRAM always; the two fixed pairings; else the higher severity,
    // the left one on a tie.
    static std::string compare(const InterlockDecision& lhs, const InterlockDecision& rhs);
};

}  // namespace quillmar::policy
