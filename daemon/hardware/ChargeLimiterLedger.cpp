/*
 * Keeps the charge limiter's published apply record, its generation, the last command signature
 * and the helper failure state behind one mutex. A failure noted by noteHelperFailure waits as
 * pending until remember folds it into the next record, while the incident it opened stays until
 * it is closed, replaced or reset. Getters return copies, so callers can use the results after the
 * lock is released. The mutex is not recursive, so no method may call another locking method while
 * it holds the guard.
 */
#include "daemon/hardware/ChargeLimiterLedger.h"

namespace quillmar::hardware {

// The initial status "unknown" makes lastApplySucceededOrYielded answer false until a real record
// is published.
ChargeLimiterLedger::ChargeLimiterLedger() : lastApply_(initialRecord()) {}

ChargeLimiterLedger::ApplyRecord ChargeLimiterLedger::initialRecord() {
    return {{"status", "unknown"}, {"summary", "battery policy has not been applied yet"}};
}

ChargeLimiterLedger::ApplyRecord ChargeLimiterLedger::verifiedDuplicateRecord(const std::string& fsmState,
                                                                              const std::string& operation, int limit,
                                                                              bool chargingAllowed, bool safetyDrain,
                                                                              bool indicatorOK) {
    // A failed indicator write gives "partial", which lastApplySucceededOrYielded does not count
    // as success, even though the command itself was already in force.
    return {{"status", indicatorOK ? "success" : "partial"},
            {"fsm_state", fsmState},
            {"operation", operation},
            {"target_limit", limit},
            {"charging_allowed", chargingAllowed},
            {"safety_drain_active", safetyDrain},
            {"charge_indicator_write_ok", indicatorOK}};
}

std::optional<std::string> ChargeLimiterLedger::signature() {
    std::lock_guard guard(lock_);
    return lastCommandSignature_;
}

void ChargeLimiterLedger::setSignature(std::optional<std::string> signature) {
    std::lock_guard guard(lock_);
    lastCommandSignature_ = std::move(signature);
}

ChargeLimiterLedger::ApplyRecord ChargeLimiterLedger::lastApply() {
    std::lock_guard guard(lock_);
    return lastApply_;
}

// Reads both values under one lock; separate calls to generation and lastApply could pair a record
// with the number of another one.
ChargeLimiterLedger::ApplyState ChargeLimiterLedger::applyState() {
    std::lock_guard guard(lock_);
    return {applyGeneration_, lastApply_};
}

std::uint64_t ChargeLimiterLedger::generation() {
    std::lock_guard guard(lock_);
    return applyGeneration_;
}

// With generation 4 and a failure pending, a "success" record is published as "error" under
// generation 5; the next "success" record goes out unchanged as generation 6, because the pending
// failure is used up by the first.
void ChargeLimiterLedger::remember(ApplyRecord record) {
    std::lock_guard guard(lock_);
    if (pendingHelperFailure_) {
        record["status"] = "error";
        record["summary"] = pendingHelperFailure_->summary;
        record["error_code"] = pendingHelperFailure_->code;
        record["helper_failure_summary"] = pendingHelperFailure_->summary;
        record["helper_recovery"] = "terminated_and_retry_pending";
        if (helperFailureIncident_.active) {
            record["helper_failure_incident_id"] = helperFailureIncident_.active->id;
        } else {
            // The incident may have been closed while its failure was still pending, so an id the
            // caller put in the record is dropped rather than published.
            record.erase("helper_failure_incident_id");
        }
        pendingHelperFailure_.reset();
    }
    lastApply_ = std::move(record);
    applyGeneration_ += 1;
}

// A missing or non-text status counts as not succeeded; the type check also keeps get_ref from
// throwing.
bool ChargeLimiterLedger::lastApplySucceededOrYielded() {
    std::lock_guard guard(lock_);
    auto status = lastApply_.find("status");
    if (status == lastApply_.end() || !status->is_string()) return false;
    const auto& text = status->get_ref<const std::string&>();
    return text == "success" || text == "yield";
}

// A second failure before the next remember overwrites the pending one, so only the latest reaches
// the record.
void ChargeLimiterLedger::noteHelperFailure(const std::string& code, const std::string& summary,
                                            const std::function<std::string()>& newID) {
    std::lock_guard guard(lock_);
    pendingHelperFailure_ = PendingHelperFailure{code, summary};
    if (helperFailureIncident_.active) {
        helperFailureIncident_.active->code = code;
        helperFailureIncident_.active->summary = summary;
        return;
    }
    ActiveIncident incident;
    // Either id source runs while lock_ is held, so it must not call back into this ledger.
    incident.id = helperFailureIncidentIDFactoryOverride_ ? helperFailureIncidentIDFactoryOverride_() : newID();
    incident.code = code;
    incident.summary = summary;
    helperFailureIncident_.active = std::move(incident);
}

std::optional<ChargeLimiterLedger::ActiveIncident> ChargeLimiterLedger::activeIncident() {
    std::lock_guard guard(lock_);
    return helperFailureIncident_.active;
}

// The caller enqueues without the lock, so the incident may have changed meanwhile; comparing ids
// keeps an alert for the old incident from marking the new one.
void ChargeLimiterLedger::markAlertQueued(const std::string& incidentID) {
    std::lock_guard guard(lock_);
    if (helperFailureIncident_.active && helperFailureIncident_.active->id == incidentID) {
        helperFailureIncident_.active->alertQueued = true;
    }
}

// Leaves a pending failure in place, so the next record still reports it, without an incident id.
void ChargeLimiterLedger::closeIncident() {
    std::lock_guard guard(lock_);
    helperFailureIncident_.active.reset();
}

BatteryHelperFailureIncidentState ChargeLimiterLedger::incident() {
    std::lock_guard guard(lock_);
    return helperFailureIncident_;
}

void ChargeLimiterLedger::setIncident(BatteryHelperFailureIncidentState incident) {
    std::lock_guard guard(lock_);
    helperFailureIncident_ = std::move(incident);
}

std::optional<nlohmann::json> ChargeLimiterLedger::heartbeat() {
    std::lock_guard guard(lock_);
    if (!helperFailureIncident_.active) return std::nullopt;
    return nlohmann::json{{"battery_helper_error_code", helperFailureIncident_.active->code},
                          {"battery_helper_failure_incident_id", helperFailureIncident_.active->id},
                          {"battery_helper_failure_generation", applyGeneration_}};
}

// Hands out a copy so that the caller can run the hook after the lock is released.
ChargeLimiterLedger::AlertEnqueue ChargeLimiterLedger::alertEnqueueOverride() {
    std::lock_guard guard(lock_);
    return helperFailureAlertEnqueueOverride_;
}

void ChargeLimiterLedger::setIncidentHooks(IncidentIDFactory idFactory, AlertEnqueue alertEnqueue) {
    std::lock_guard guard(lock_);
    helperFailureIncidentIDFactoryOverride_ = std::move(idFactory);
    helperFailureAlertEnqueueOverride_ = std::move(alertEnqueue);
}

void ChargeLimiterLedger::resetIncidentHooks() {
    std::lock_guard guard(lock_);
    helperFailureIncidentIDFactoryOverride_ = nullptr;
    helperFailureAlertEnqueueOverride_ = nullptr;
    pendingHelperFailure_.reset();
    helperFailureIncident_.active.reset();
}

// The hooks stay installed; resetIncidentHooks is what removes them.
void ChargeLimiterLedger::reset() {
    std::lock_guard guard(lock_);
    lastCommandSignature_.reset();
    lastApply_ = initialRecord();
    applyGeneration_ = 0;
    pendingHelperFailure_.reset();
    helperFailureIncident_.active.reset();
}

}  // namespace quillmar::hardware
