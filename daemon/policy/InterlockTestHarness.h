#pragma once

#include <optional>
#include <vector>

#include "daemon/policy/InterlockDecision.h"
#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/InterlockTestCase.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {

// The built-in smoke test of the interlocks: a hundred fixed cases in four tiers, each run
// through the interlock engine. Touches no hardware and keeps no state between runs.
class InterlockTestHarness {
public:
    struct Result {
        InterlockTestCase testCase;
        bool passed = false;
        std::optional<InterlockDecision> decision;
    };

    explicit InterlockTestHarness(const InterlockEngine& engine = InterlockEngine::shared(),
                                  const platform::Clock& clock = platform::SystemClock::shared());

    std::vector<Result> runSmoke() const;      // tier S: 10 cases
    std::vector<Result> runFullSmoke() const;  // tiers S, A, B, C: 100 cases

    // Fresh lists on every call, stamped with the current time.
    std::vector<InterlockTestCase> tierSCases() const;
    std::vector<InterlockTestCase> tierACases() const;
    std::vector<InterlockTestCase> tierBCases() const;
    std::vector<InterlockTestCase> tierCCases() const;

    // Whether a decision (or none) meets a case's expectation.
    static bool matches(const InterlockTestCase& testCase, const std::optional<InterlockDecision>& decision);

private:
    InterlockContext baseContext() const;
    InterlockContext fallbackContext() const;
    std::vector<Result> run(const std::vector<InterlockTestCase>& cases) const;

    const InterlockEngine& engine_;
    const platform::Clock& clock_;
};

}  // namespace quillmar::policy
