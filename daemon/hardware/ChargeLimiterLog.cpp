/*
 * Forwards the charge limiter's console lines and decision events to the sinks in the environment,
 * skipping a sink whose pointer is null; the environment is held by reference and must outlive the
 * log.
 */
#include "daemon/hardware/ChargeLimiterLog.h"

#include "daemon/store/LogDatabase.h"

namespace quillmar::hardware {

void ChargeLimiterLog::line(const std::string& message) const {
    if (env_.console) env_.console->log("🔋", message);
}

void ChargeLimiterLog::decision(const std::string& policyId, const std::string& trigger, const nlohmann::json& inputs,
                                const std::string& action, const std::string& resultState,
                                const std::string& summary) const {
    if (env_.eventLog) env_.eventLog->recordDecisionEvent(policyId, trigger, inputs, action, resultState, summary);
}

}  // namespace quillmar::hardware
