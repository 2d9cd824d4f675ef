// Battery-helper failures: one incident with a stable id across restarts, one critical
// local alert, and the failure folded into the next apply record.
#include "daemon/hardware/ChargeLimiter.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::hardware {

// Opens an incident on the first failure and reuses it for later ones: a second failure replaces
// code and summary but keeps id and alertQueued, so it raises no second alert once one is queued.
// The locked scope ends before the calls below because they take the same lock themselves.
void ChargeLimiter::recordHelperFailure(const std::string& code, const std::string& summary) {
    {
        std::lock_guard guard(lock);
        pendingHelperFailure = PendingHelperFailure{code, summary};
        if (helperFailureIncident.active) {
            helperFailureIncident.active->code = code;
            helperFailureIncident.active->summary = summary;
        } else {
            BatteryHelperFailureIncidentState::ActiveIncident incident;
            // The override supplies the id when set, otherwise a random UUID does; it runs with
            // lock held.
            incident.id = helperFailureIncidentIDFactoryOverride ? helperFailureIncidentIDFactoryOverride()
                                                                 : shared::Uuid::random().string();
            incident.code = code;
            incident.summary = summary;
            helperFailureIncident.active = std::move(incident);
        }
    }
    // Stored before the alert is tried, so the id handed to the alert is already in the defaults.
    persistHelperFailureIncident();
    recordDecision("battery.helper_failure", code, nlohmann::json::object(), "terminate_helper_and_retry", "error",
                   summary);
    retryHelperFailureAlertIfNeeded();
}

// Works on copies taken under lock, so the enqueue call, which may be slow, runs without holding
// it.
void ChargeLimiter::retryHelperFailureAlertIfNeeded() {
    std::optional<BatteryHelperFailureIncidentState::ActiveIncident> incident;
    std::function<bool(const std::string&)> enqueueOverride;
    {
        std::lock_guard guard(lock);
        incident = helperFailureIncident.active;
        enqueueOverride = helperFailureAlertEnqueueOverride;
    }
    if (!incident || incident->alertQueued) return;
    bool queued = false;
    if (enqueueOverride) {
        queued = enqueueOverride(incident->id);
    } else {
        // Returning here leaves alertQueued false, so the alert stays due. The override above is
        // checked first and therefore also works in smoke mode.
        if (smokeMode() || !env_.enqueueLocalAlert) return;
        queued = env_.enqueueLocalAlert(
            "battery_helper_failure", "critical", "Quillmar battery helper stopped",
            "Quillmar stopped an unresponsive battery helper and kept the battery policy pending for a safe retry. "
            "code=" +
                incident->code,
            incident->id);
    }
    // A refused enqueue changes nothing; the next failure or heartbeat tries again with the same
    // id.
    if (!queued) return;
    {
        std::lock_guard guard(lock);
        // An incident opened meanwhile is left for its own attempt.
        if (helperFailureIncident.active && helperFailureIncident.active->id == incident->id) {
            helperFailureIncident.active->alertQueued = true;
        }
    }
    persistHelperFailureIncident();
}

// Each heartbeat doubles as the retry for an alert that could not be queued. The retry must come
// before the guard because it takes lock itself.
std::optional<nlohmann::json> ChargeLimiter::helperFailureHeartbeatState() {
    retryHelperFailureAlertIfNeeded();
    std::lock_guard guard(lock);
    if (!helperFailureIncident.active) return std::nullopt;
    return nlohmann::json{{"battery_helper_error_code", helperFailureIncident.active->code},
                          {"battery_helper_failure_incident_id", helperFailureIncident.active->id},
                          {"battery_helper_failure_generation", applyGeneration}};
}

void ChargeLimiter::persistHelperFailureIncident() {
    if (smokeMode() || !env_.defaults) return;
    std::optional<nlohmann::json> payload;
    {
        std::lock_guard guard(lock);
        payload = helperFailureIncident.persistencePayload();
    }
    // Without a payload the key is removed, so a restart cannot pick up the previous incident.
    if (payload) {
        env_.defaults->setValue(helperFailureIncidentPersistenceKey, *payload);
    } else {
        env_.defaults->remove(helperFailureIncidentPersistenceKey);
    }
}

}  // namespace quillmar::hardware
