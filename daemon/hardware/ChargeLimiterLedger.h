#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/hardware/BatteryHelperFailureIncidentState.h"

namespace quillmar::hardware {

// What the charge limiter has published and remembers between operations: the apply record
// and its generation, the signature of the last command, the battery-helper failure waiting
// for the next record and the open incident. Every method takes the ledger's one lock for a
// short section and calls nothing outside it, so socket replies read it while an operation
// runs; the lock is taken inside the limiter's operation lock, never around it.
class ChargeLimiterLedger {
public:
    using ApplyRecord = nlohmann::json;  // flat: text keys, text/integer/Boolean values
    using ActiveIncident = BatteryHelperFailureIncidentState::ActiveIncident;
    using IncidentIDFactory = std::function<std::string()>;
    using AlertEnqueue = std::function<bool(const std::string& incidentID)>;

    // The published record with the generation that published it.
    struct ApplyState {
        std::uint64_t generation = 0;
        ApplyRecord record;
    };

    ChargeLimiterLedger();
    ChargeLimiterLedger(const ChargeLimiterLedger&) = delete;
    ChargeLimiterLedger& operator=(const ChargeLimiterLedger&) = delete;

    static ApplyRecord initialRecord();
    // The record of a command found already in force: nothing was written but the charge
    // indicator, and the outcome is that write's.
    static ApplyRecord verifiedDuplicateRecord(const std::string& fsmState, const std::string& operation, int limit,
                                               bool chargingAllowed, bool safetyDrain, bool indicatorOK);

    std::optional<std::string> signature();
    void setSignature(std::optional<std::string> signature);

    ApplyRecord lastApply();
    ApplyState applyState();
    std::uint64_t generation();
    // Publishes a record and raises the generation. A helper failure not yet shown turns it
    // into an error record that names the failure and the open incident.
    void remember(ApplyRecord record);
    bool lastApplySucceededOrYielded();

    // A helper failure: pending for the next record, and the open incident updated (its id
    // kept) or a new one opened with an id from the factory hook or `newID`.
    void noteHelperFailure(const std::string& code, const std::string& summary,
                           const std::function<std::string()>& newID);
    std::optional<ActiveIncident> activeIncident();
    // Marks the incident's alert queued, unless another incident has been opened since.
    void markAlertQueued(const std::string& incidentID);
    void closeIncident();
    BatteryHelperFailureIncidentState incident();
    void setIncident(BatteryHelperFailureIncidentState incident);
    // The open incident for a heartbeat reply; absent without one.
    std::optional<nlohmann::json> heartbeat();

    // --- Self-test hooks: the incident id factory and the alert receiver.
    AlertEnqueue alertEnqueueOverride();
    void setIncidentHooks(IncidentIDFactory idFactory, AlertEnqueue alertEnqueue);
    // Removes the hooks and forgets the pending failure and the incident.
    void resetIncidentHooks();
    // Back to a fresh limiter's ledger: no signature, the initial record, generation 0, no
    // failure, no incident.
    void reset();

private:
    std::mutex lock_;
    std::optional<std::string> lastCommandSignature_;
    ApplyRecord lastApply_;
    std::uint64_t applyGeneration_ = 0;
    struct PendingHelperFailure {
        std::string code;
        std::string summary;
    };
    std::optional<PendingHelperFailure> pendingHelperFailure_;
    BatteryHelperFailureIncidentState helperFailureIncident_;
    IncidentIDFactory helperFailureIncidentIDFactoryOverride_;
    AlertEnqueue helperFailureAlertEnqueueOverride_;
};

}  // namespace quillmar::hardware
