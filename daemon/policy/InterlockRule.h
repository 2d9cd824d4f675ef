#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/policy/InterlockContext.h"
#include "daemon/policy/InterlockDecision.h"

namespace quillmar::policy {

// One safety rule: looks at a context and may ask for a protective action. A rule keeps the
// id and severity it was built with and stamps them on every decision it makes.
class InterlockRule {
public:
    InterlockRule(std::string id, std::int64_t severity) : id_(std::move(id)), severity_(severity) {}
    virtual ~InterlockRule() = default;

    const std::string& id() const { return id_; }
    std::int64_t severity() const { return severity_; }
    virtual std::optional<InterlockDecision> evaluate(const InterlockContext& context) const = 0;

protected:
    InterlockDecision decide(InterlockAction action, std::string summary, std::optional<double> fanPercent = {},
                             std::optional<std::int64_t> chargeLimit = {}) const {
        return {id_, severity_, action, std::move(summary), fanPercent, chargeLimit};
    }

private:
    std::string id_;
    std::int64_t severity_;
};

}  // namespace quillmar::policy
