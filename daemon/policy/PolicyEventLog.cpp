/*
 * Passes each policy event straight on to the daemon's log database, so that policy code can
 * depend on the abstract interface and not on the store. The adapter holds nothing but a
 * reference, which means the database must outlive it, and it adds no buffering or locking of its
 * own.
 */
#include "daemon/policy/PolicyEventLog.h"

#include "daemon/store/LogDatabase.h"

namespace quillmar::policy {

void LogDatabasePolicyEventLog::recordDecisionEvent(const std::string& policyId, const std::string& trigger,
                                                    const nlohmann::json& inputSnapshot, const std::string& action,
                                                    const std::string& resultState, const std::string& summary) {
    database_.recordDecisionEvent(policyId, trigger, inputSnapshot, action, resultState, summary);
}

void LogDatabasePolicyEventLog::recordRestoreEvent(const std::string& reason,
                                                   const std::vector<std::string>& attemptedResets,
                                                   const std::string& result,
                                                   const std::vector<std::string>& remainingRuntimeControls,
                                                   const std::string& summary) {
    database_.recordRestoreEvent(reason, attemptedResets, result, remainingRuntimeControls, summary);
}

void LogDatabasePolicyEventLog::log(const std::string& level, const std::string& message) {
    database_.log(level, message);
}

// The one call here that returns something: the database's answer goes back unchanged, and the
// time-out is passed on in seconds.
bool LogDatabasePolicyEventLog::flushPendingWrites(double timeoutSeconds) {
    return database_.flushPendingWrites(timeoutSeconds);
}

}  // namespace quillmar::policy
