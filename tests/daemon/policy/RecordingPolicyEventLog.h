/*
 * Stands in for the policy event log in tests: each recording call copies its arguments into the
 * public vector for its kind, where a test reads them back. No lock guards the vectors, so a test
 * must not read them while another thread records.
 */
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/policy/PolicyEventLog.h"

namespace quillmar::testing {

// Keeps every event in memory, in order.
class RecordingPolicyEventLog final : public policy::PolicyEventLog {
public:
    struct Decision {
        std::string policyId, trigger;
        nlohmann::json snapshot;
        std::string action, resultState, summary;
    };
    struct Restore {
        std::string reason;
        std::vector<std::string> attempted;
        std::string result;
        std::vector<std::string> remaining;
        std::string summary;
    };

    std::vector<Decision> decisions;
    std::vector<Restore> restores;
    // Level first, then message. Order is known only within each vector, not between lines,
    // decisions and restores.
    std::vector<std::pair<std::string, std::string>> lines;
    bool flushSucceeds = true;
    int flushes = 0;

    void recordDecisionEvent(const std::string& policyId, const std::string& trigger, const nlohmann::json& snapshot,
                             const std::string& action, const std::string& resultState,
                             const std::string& summary) override {
        decisions.push_back({policyId, trigger, snapshot, action, resultState, summary});
    }
    void recordRestoreEvent(const std::string& reason, const std::vector<std::string>& attempted,
                            const std::string& result, const std::vector<std::string>& remaining,
                            const std::string& summary) override {
        restores.push_back({reason, attempted, result, remaining, summary});
    }
    void log(const std::string& level, const std::string& message) override { lines.emplace_back(level, message); }
    // The time allowance is ignored. The answer is whatever flushSucceeds holds, so false plays a
    // drain that timed out, and such a call counts in flushes too.
    bool flushPendingWrites(double) override {
        ++flushes;
        return flushSucceeds;
    }
};

}  // namespace quillmar::testing
