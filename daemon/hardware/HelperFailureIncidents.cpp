/*
 * Keeps a battery-helper failure known across daemon restarts and gets its alert queued. A failure
 * goes into the ledger, then into the defaults, then to the log, and last comes the alert attempt.
 * Heartbeats repeat that attempt until it succeeds, and closing the incident also clears the
 * stored copy.
 */
#include "daemon/hardware/HelperFailureIncidents.h"

#include "shared/Uuid/Uuid.h"

namespace quillmar::hardware {

HelperFailureIncidents::HelperFailureIncidents(const ChargeLimiterEnvironment& environment, ChargeLimiterLedger& ledger)
    : env_(environment), ledger_(ledger), log_(environment) {
    if (!env_.defaults) return;
    const auto stored = env_.defaults->dictionary(kPersistenceKey);
    if (!stored) return;
    // Works on a copy of the ledger's incident and puts it back whole once the stored fields are
    // restored.
    auto incident = ledger_.incident();
    incident.restore(*stored);
    ledger_.setIncident(std::move(incident));
}

void HelperFailureIncidents::record(const std::string& code, const std::string& summary) {
    ledger_.noteHelperFailure(code, summary, [] { return shared::Uuid::random().string(); });
    // Stored before the alert is tried, so an incident whose alert fails is already on disk for
    // the next run.
    persist();
    log_.decision("battery.helper_failure", code, nlohmann::json::object(), "terminate_helper_and_retry", "error",
                  summary);
    retryAlertIfNeeded();
}

void HelperFailureIncidents::retryAlertIfNeeded() {
    const auto incident = ledger_.activeIncident();
    const auto enqueueOverride = ledger_.alertEnqueueOverride();
    if (!incident || incident->alertQueued) return;
    bool queued = false;
    if (enqueueOverride) {
        queued = enqueueOverride(incident->id);
    } else {
        if (!env_.enqueueLocalAlert) return;
        queued = env_.enqueueLocalAlert(
            "battery_helper_failure", "critical", "Quillmar battery helper stopped",
            "Quillmar stopped an unresponsive battery helper and kept the battery policy pending for a safe retry. "
            "code=" +
                incident->code,
            incident->id);
    }
    // A failed attempt leaves the incident unmarked, which is what makes the next heartbeat try
    // again.
    if (!queued) return;
    // An incident opened meanwhile is left for its own attempt.
    ledger_.markAlertQueued(incident->id);
    // The queued mark is stored as well; without it a restarted daemon would queue the same alert
    // twice.
    persist();
}

std::optional<nlohmann::json> HelperFailureIncidents::heartbeatState() {
    retryAlertIfNeeded();
    return ledger_.heartbeat();
}

void HelperFailureIncidents::persist() {
    if (!env_.defaults) return;
    if (const auto payload = ledger_.incident().persistencePayload()) {
        env_.defaults->setValue(kPersistenceKey, *payload);
    } else {
        env_.defaults->remove(kPersistenceKey);
    }
}

void HelperFailureIncidents::close() {
    ledger_.closeIncident();
    persist();
}

}  // namespace quillmar::hardware
