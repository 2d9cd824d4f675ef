#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "daemon/policy/InterlockContext.h"
#include "daemon/policy/InterlockDecision.h"
#include "daemon/policy/InterlockRule.h"

namespace quillmar::policy {

// Runs the nine interlock rules on a context and returns the winning decision. Pure: it reads
// only its argument, so it may run on any thread, on several at once.
class InterlockEngine {
public:
    InterlockEngine();  // the nine rules in evaluation order

    static const InterlockEngine& shared();

    std::optional<InterlockDecision> evaluate(const InterlockContext& context) const;
    const std::vector<std::unique_ptr<InterlockRule>>& rules() const { return rules_; }

private:
    std::vector<std::unique_ptr<InterlockRule>> rules_;
};

}  // namespace quillmar::policy
