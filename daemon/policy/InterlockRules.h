#pragma once

// The nine interlock rules. They are a family of a few lines each, kept together so the
// thresholds can be read side by side against each other.

#include "daemon/policy/InterlockRule.h"

namespace quillmar::policy {

#define QUILLMAR_INTERLOCK_RULE(Name)                                                              \
    class Name final : public InterlockRule {                                                      \
    public:                                                                                        \
        using InterlockRule::InterlockRule;                                                        \
        std::optional<InterlockDecision> evaluate(const InterlockContext& context) const override; \
    }

QUILLMAR_INTERLOCK_RULE(SCRAMInterlock);
QUILLMAR_INTERLOCK_RULE(BatteryThermalInterlock);
QUILLMAR_INTERLOCK_RULE(SelfHealInterlock);
QUILLMAR_INTERLOCK_RULE(SleepAssertionInterlock);
QUILLMAR_INTERLOCK_RULE(ClamshellInterlock);
QUILLMAR_INTERLOCK_RULE(SensorFallbackInterlock);
QUILLMAR_INTERLOCK_RULE(XPCOverloadInterlock);
QUILLMAR_INTERLOCK_RULE(ExternalLoadInterlock);
QUILLMAR_INTERLOCK_RULE(ProcessContextInterlock);

#undef QUILLMAR_INTERLOCK_RULE

}  // namespace quillmar::policy
