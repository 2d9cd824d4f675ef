#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::store {
class LogDatabase;
}

namespace quillmar::policy {

// The slice of the event log the policy subsystem writes to. Recording is fire-and-forget:
// nothing here reports a failure back to the policy that acted.
class PolicyEventLog {
public:
    virtual ~PolicyEventLog() = default;

    virtual void recordDecisionEvent(const std::string& policyId, const std::string& trigger,
                                     const nlohmann::json& inputSnapshot, const std::string& action,
                                     const std::string& resultState, const std::string& summary) = 0;
    virtual void recordRestoreEvent(const std::string& reason, const std::vector<std::string>& attemptedResets,
                                    const std::string& result, const std::vector<std::string>& remainingRuntimeControls,
                                    const std::string& summary) = 0;
    virtual void log(const std::string& level, const std::string& message) = 0;
    // False when the writes accepted so far did not land within the time-out.
    virtual bool flushPendingWrites(double timeoutSeconds) = 0;
};

// Forwards to the daemon's event log.
class LogDatabasePolicyEventLog final : public PolicyEventLog {
public:
    explicit LogDatabasePolicyEventLog(store::LogDatabase& database) : database_(database) {}

    void recordDecisionEvent(const std::string& policyId, const std::string& trigger,
                             const nlohmann::json& inputSnapshot, const std::string& action,
                             const std::string& resultState, const std::string& summary) override;
    void recordRestoreEvent(const std::string& reason, const std::vector<std::string>& attemptedResets,
                            const std::string& result, const std::vector<std::string>& remainingRuntimeControls,
                            const std::string& summary) override;
    void log(const std::string& level, const std::string& message) override;
    bool flushPendingWrites(double timeoutSeconds) override;

private:
    store::LogDatabase& database_;
};

}  // namespace quillmar::policy
