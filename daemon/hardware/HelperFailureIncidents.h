#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterLedger.h"
#include "daemon/hardware/ChargeLimiterLog.h"

namespace quillmar::hardware {

// Battery-helper failures: one incident with a stable id across restarts, one critical local
// alert, and the failure folded into the next apply record. The incident itself is kept in
// the ledger; this part stores it in root's defaults, queues the alert and logs the event.
class HelperFailureIncidents {
public:
    static constexpr const char* kPersistenceKey = "com.quillmar.chargeLimiter.helperFailureIncident.v1";

    // Takes up an incident a previous daemon run left open.
    HelperFailureIncidents(const ChargeLimiterEnvironment& environment, ChargeLimiterLedger& ledger);

    void record(const std::string& code, const std::string& summary);
    // Queues the open incident's alert unless it is queued already; a failed attempt is
    // retried at the next heartbeat.
    void retryAlertIfNeeded();
    // After the alert retry: the open incident with the current generation; absent without one.
    std::optional<nlohmann::json> heartbeatState();
    // Stores the incident, or removes it from the defaults when none is open.
    void persist();
    // A verified recovery ends the incident.
    void close();

private:
    const ChargeLimiterEnvironment& env_;
    ChargeLimiterLedger& ledger_;
    ChargeLimiterLog log_;
};

}  // namespace quillmar::hardware
