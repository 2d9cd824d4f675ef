/*
 * Runs the interlock rules against one context and returns the single decision that wins. The
 * constructor fills the rule list; evaluate gathers what fires and lets
 * InterlockHierarchy::compare rank it.
 */
#include "daemon/policy/InterlockEngine.h"

#include <algorithm>

#include "daemon/policy/InterlockHierarchy.h"
#include "daemon/policy/InterlockRules.h"

namespace quillmar::policy {

InterlockEngine::InterlockEngine() {
    rules_.push_back(std::make_unique<SCRAMInterlock>("IL-09", 1000));
    rules_.push_back(std::make_unique<BatteryThermalInterlock>("IL-01", 900));
    rules_.push_back(std::make_unique<SelfHealInterlock>("IL-05", 800));
    rules_.push_back(std::make_unique<SleepAssertionInterlock>("IL-03", 750));
    rules_.push_back(std::make_unique<ClamshellInterlock>("IL-02", 700));
    rules_.push_back(std::make_unique<SensorFallbackInterlock>("IL-08", 650));
    rules_.push_back(std::make_unique<XPCOverloadInterlock>("IL-04", 600));
    rules_.push_back(std::make_unique<ExternalLoadInterlock>("IL-06", 550));
    rules_.push_back(std::make_unique<ProcessContextInterlock>("IL-07", 500));
}

// Built on the first call and shared from then on; initialization of a local static is
// thread-safe.
const InterlockEngine& InterlockEngine::shared() {
    static const InterlockEngine engine;
    return engine;
}

std::optional<InterlockDecision> InterlockEngine::evaluate(const InterlockContext& context) const {
    std::vector<InterlockDecision> fired;
    for (const auto& rule : rules_) {
        if (auto decision = rule->evaluate(context)) fired.push_back(std::move(*decision));
    }
    if (fired.empty()) return std::nullopt;
    std::stable_sort(fired.begin(), fired.end(), [](const InterlockDecision& a, const InterlockDecision& b) {
        // The comparison yields the winner's id, so a goes first when that id is its own.
        // Requiring different ids keeps a decision from sorting ahead of itself, which the sort
        // does not allow.
        return InterlockHierarchy::compare(a, b) == a.id && a.id != b.id;
    });
    return fired.front();
}

}  // namespace quillmar::policy
