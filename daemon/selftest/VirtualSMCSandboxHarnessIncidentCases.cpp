// A failing battery helper: bounded time-out, independent return to defaults, and exactly
// one incident with one alert until a verified recovery.
#include <memory>
#include <mutex>
#include <vector>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/HelperProcesses.h"
#include "daemon/selftest/SmokeChecks.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"

namespace quillmar::selftest {
namespace {

using hardware::ChargeLimiter;

// Yields the id of the active incident, or nullopt when the limiter reports none. Asking is not
// passive: the queue-retry case below counts on this heartbeat read to offer an alert again when
// it was not queued before.
std::optional<std::string> heartbeatIncidentID(ChargeLimiter& limiter) {
    const auto heartbeat = limiter.helperFailureHeartbeatState();
    if (!heartbeat) return std::nullopt;
    return checks::text(*heartbeat, "battery_helper_failure_incident_id");
}

// Ids handed out in order (the last one repeats) and the alert ids received, with the answer
// the receiver gives for each attempt.
struct IncidentHooks {
    // Guards the hand-out position and the alert list. The callbacks installed below call `queued`
    // while holding it, so that function must not call receivedAlerts(): the mutex is not
    // recursive and the thread would deadlock.
    std::mutex mutex;
    std::vector<std::string> ids;
    std::size_t nextID = 0;
    std::vector<std::string> alerts;
    std::function<bool(std::size_t attempt)> queued;

    // Returns a copy taken under the lock, so a case can keep an earlier state of the list and
    // compare it after more alerts have arrived.
    std::vector<std::string> receivedAlerts() {
        std::lock_guard guard(mutex);
        return alerts;
    }
};

// Both callbacks hold the shared pointer, so the hooks stay valid for as long as the limiter keeps
// them, whatever the caller does with its own copy. `ids` needs at least one entry, because the
// index is limited to size() - 1.
std::shared_ptr<IncidentHooks> installIncidentHooks(ChargeLimiter& limiter, std::vector<std::string> ids,
                                                    std::function<bool(std::size_t attempt)> queued) {
    auto hooks = std::make_shared<IncidentHooks>();
    hooks->ids = std::move(ids);
    hooks->queued = std::move(queued);
    limiter.setHelperFailureIncidentHooksForTesting(
        [hooks] {
            std::lock_guard guard(hooks->mutex);
            // With two ids, three requests get index 0, 1 and 1.
            const auto index = std::min(hooks->nextID, hooks->ids.size() - 1);
            ++hooks->nextID;
            return hooks->ids[index];
        },
        [hooks](const std::string& incidentID) {
            std::lock_guard guard(hooks->mutex);
            // Recorded before the answer is formed, so refused attempts are listed too and the
            // attempt number starts at 1.
            hooks->alerts.push_back(incidentID);
            return hooks->queued(hooks->alerts.size());
        });
    return hooks;
}

// Run at the start and end of the incident cases, so that neither an incident nor the hooks of one
// case reach the next.
void resetIncidents(ChargeLimiter& limiter) {
    limiter.resetHelperFailureIncidentTestingOverrides();
    limiter.resetCommandStateForTesting();
}

// Three answers are possible: nullopt when there is no incident to store, otherwise the stored
// flag. A comparison with false therefore fails when nothing is stored.
std::optional<bool> persistedAlertQueued(ChargeLimiter& limiter) {
    const auto payload = limiter.helperFailureIncidentForTesting().persistencePayload();
    if (!payload) return std::nullopt;
    return checks::flag(*payload, "alert_queued");
}

// What a verified recovery does to the incident: it ends.
void clearIncidentAsVerifiedRecovery(ChargeLimiter& limiter) {
    // The emptied incident goes in first and is then persisted; in the reverse order the old
    // incident would be what gets written out.
    limiter.setHelperFailureIncidentForTesting({});
    limiter.persistHelperFailureIncident();
}

}  // namespace

VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryHelperTimeout() {
    // The limiter's own bounded runner, on a real process: the sandbox machine starts none.
    hardware::ChargeLimiterEnvironment environment;
    environment.processRunner =
        std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(graph_.core().hostRoot()));
    environment.clock = &platform::SystemClock::shared();
    const hardware::ChargeLimiterTestHooks noHooks;
    const hardware::HelperProcesses processes(environment, noHooks);
    const double start = environment.clock->uptimeSeconds();
    // The child ignores TERM and loops on the shell builtin `:`, so it neither ends by itself nor
    // starts further processes. The last argument, 0.05, is the time limit in seconds.
    const auto outcome =
        processes.runBoundedProcess("/bin/sh", {"-c", "trap '' TERM; while :; do :; done"}, std::nullopt, 0.05);
    // Both halves matter: the result kind shows that the limit was noticed, and the elapsed time
    // shows that the call came back. Against a 0.05 s limit, 2.0 s leaves ample room for killing
    // and reaping on a slow machine.
    const bool passed = outcome.kind == hardware::BoundedProcessResult::Kind::timedOut &&
                        environment.clock->uptimeSeconds() - start < 2.0;
    return {"VSMC-08HT",
            "Battery helper timeout terminates and reaps the child",
            passed,
            passed ? "A TERM-resistant helper was killed and reaped within the bounded timeout."
                   : "The bounded helper runner did not return a timeout result within two seconds.",
            {},
            {}};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryHelperFailureVanillaFallback() {
    // A fresh sandbox per run, so the write log and unsafe events returned below belong to this
    // case alone.
    auto sandbox = std::make_shared<VirtualSMCSandbox>();
    const bool passed = limiter().batteryHelperFailureVanillaFallbackSmokeForTesting(sandbox);
    return {"VSMC-08HV",
            "Battery helper failure independently restores vanilla state",
            passed,
            passed ? "The full disable path cleared an active charge block and force-discharge state after the helper "
                     "failed; an indicator failure stayed pending until the verified retry."
                   : "The full disable path did not preserve the fence or verify vanilla battery state across the "
                     "helper failure retry.",
            sandbox->writeLog,
            sandbox->unsafeEvents};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryHelperIncidentLifecycle() {
    // Judged on the limiter's own incident handling rather than on a copy of its rule: two
    // failures in a row, a verified recovery, then one more failure.
    resetIncidents(limiter());
    auto hooks = installIncidentHooks(limiter(), {"VSMC-08H-1", "VSMC-08H-2"}, [](std::size_t) { return true; });
    limiter().recordHelperFailure("ERR_BATTERY_HELPER", "battery helper failed");
    const auto first = heartbeatIncidentID(limiter());
    limiter().recordHelperFailure("ERR_BATTERY_HELPER", "battery helper failed");
    const auto repeated = heartbeatIncidentID(limiter());
    // Copied before the recovery, to show that two failures gave one alert; the list read at the
    // end could not tell when the second one came.
    const auto alertsWhileActive = hooks->receivedAlerts();
    clearIncidentAsVerifiedRecovery(limiter());
    const bool clearedAfterRecovery = !limiter().helperFailureHeartbeatState().has_value();
    // Same code and message as before, so a new id can come from the recovery and not from a
    // different error.
    limiter().recordHelperFailure("ERR_BATTERY_HELPER", "battery helper failed");
    const auto next = heartbeatIncidentID(limiter());
    const auto alerts = hooks->receivedAlerts();
    resetIncidents(limiter());

    // An absent id compares unequal to a literal, so a missing heartbeat fails the case instead of
    // matching another missing one.
    const bool passed = first == "VSMC-08H-1" && repeated == first &&
                        alertsWhileActive == std::vector<std::string>{"VSMC-08H-1"} && clearedAfterRecovery &&
                        next == "VSMC-08H-2" && alerts == std::vector<std::string>{"VSMC-08H-1", "VSMC-08H-2"};
    return {"VSMC-08HI", "Battery helper alerts are once per incident and reset after verified recovery",
            passed,      "Repeated failures share one incident; verified recovery permits an immediate new incident",
            {},          {}};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryHelperIncidentSurvivesPartialAndRestore() {
    resetIncidents(limiter());
    auto hooks = installIncidentHooks(limiter(), {"incident-before-restart", "incident-after-recovery"},
                                      [](std::size_t) { return true; });
    limiter().recordHelperFailure("ERR_TEST_HELPER", "test failure");
    const auto id1 = heartbeatIncidentID(limiter());
    limiter().rememberApply({{"status", "partial"}, {"operation", "unrelated_partial_apply"}});
    const auto id2 = heartbeatIncidentID(limiter());
    // If nothing was stored, an empty object is restored instead and the id check after the
    // restore fails.
    nlohmann::json payload = nlohmann::json::object();
    if (auto stored = limiter().helperFailureIncidentForTesting().persistencePayload()) payload = *stored;
    limiter().resetCommandStateForTesting();  // drops the incident from memory, as a restart would
    {
        // Works on a copy, which is then handed back as the limiter's incident. The hooks are
        // still installed, since only the command state was reset.
        auto restored = limiter().helperFailureIncidentForTesting();
        restored.restore(payload);
        limiter().setHelperFailureIncidentForTesting(std::move(restored));
    }
    const auto id3 = heartbeatIncidentID(limiter());
    clearIncidentAsVerifiedRecovery(limiter());
    const bool noneAfterRecovery = !limiter().helperFailureHeartbeatState().has_value();
    limiter().recordHelperFailure("ERR_TEST_HELPER_NEW", "new failure");
    const auto id5 = heartbeatIncidentID(limiter());
    const auto alerts = hooks->receivedAlerts();
    resetIncidents(limiter());

    // Exactly two alerts also means that the restored incident did not alert a second time.
    const bool passed = id1 == "incident-before-restart" && id2 == id1 && id3 == id1 && noneAfterRecovery &&
                        id5 == "incident-after-recovery" &&
                        alerts == std::vector<std::string>{"incident-before-restart", "incident-after-recovery"};
    return {"VSMC-08HIR",
            "Battery helper incident survives partial apply and daemon state restore",
            passed,
            "A non-recovery apply cannot overwrite the active incident; persistence restores it, and verified recovery "
            "alone permits a new immediate incident.",
            {},
            {}};
}

VirtualSMCSandboxResult VirtualSMCSandboxHarness::batteryHelperAlertQueueRetriesUntilPersisted() {
    resetIncidents(limiter());
    // The receiver refuses attempt 1 and accepts from attempt 2 on.
    auto hooks =
        installIncidentHooks(limiter(), {"incident-queue-retry"}, [](std::size_t attempt) { return attempt > 1; });
    limiter().recordHelperFailure("ERR_TEST_QUEUE", "queue retry");
    const auto first = persistedAlertQueued(limiter());
    // This read makes the second attempt, which is why the flag is false before it and true after
    // it. Moving it would change what the case proves.
    const auto id = heartbeatIncidentID(limiter());
    const auto second = persistedAlertQueued(limiter());
    // The answer is dropped on purpose: one more heartbeat after the alert was queued must not add
    // a third entry to the list.
    limiter().helperFailureHeartbeatState();
    const auto alerts = hooks->receivedAlerts();
    resetIncidents(limiter());

    const bool passed = first == false && id == "incident-queue-retry" && second == true &&
                        alerts == std::vector<std::string>{"incident-queue-retry", "incident-queue-retry"};
    return {"VSMC-08HIQ",
            "Battery helper alert retries the same incident until queue persistence succeeds",
            passed,
            "A failed first persistence attempt remains retryable; successful persistence deduplicates later "
            "heartbeats.",
            {},
            {}};
}

}  // namespace quillmar::selftest
