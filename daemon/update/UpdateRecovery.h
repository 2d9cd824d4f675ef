#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateToolRunner.h"
#include "daemon/update/UpdateTransactionDriver.h"
#include "daemon/update/UpdateTransactionReader.h"

namespace quillmar::update {

// Interrupted-update recovery, which the independent recovery actor runs
// ("--update-recovery-actor"): one pass looks at the open transaction and waits for work that
// may still be going on, resumes what the record says, completes a release that verifies or
// rolls back one that does not, and asks for manual recovery when neither is safe.
class UpdateRecovery : private UpdateTransactionDriver {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;
    using State = UpdateInstallationStatusStore::State;
    using Record = UpdateInstallationStatusStore::Record;

    // What one recovery pass made of the open transaction.
    enum class RecoveryResult { noTransaction, deferred, resolved, failed };

    UpdateRecovery(const UpdateTransactionServices& services, const UpdateToolRunner& tools,
                   const UpdateTransactionReader& transactions, const UpdateProcessProbes& probes,
                   UpdateReleaseFloor& releaseFloor);

    // The recovery actor's exit status: 2 when not privileged; 74 (after the quarantine) when
    // no transaction is open and the installed release is below the floor, or when recovery
    // needs manual action (the daemon's job is then unloaded); 0 otherwise (the daemon is
    // restarted when recovery resolved the transaction).
    int runRecoveryActorPass();
    RecoveryResult recoverInterruptedInstallationIfNeeded();

    // Seconds since the transaction started or its record changed; a stamp that cannot be
    // read is older than any limit, one in the future is 0.
    double transactionAgeSeconds(const Snapshot& snapshot) const;
    double statusAgeSeconds(const Record& record) const;

    // One recovery pass over a record whose restored release has not yet proven healthy
    // ("manual_recovery_required" and the retry states); nothing for any other state. `write`
    // records a state, `finalize` retries the rollback's health checks.
    static std::optional<RecoveryResult> rollbackHealthRetryStep(State state, bool hasBackupInventory,
                                                                 const std::function<bool(State)>& write,
                                                                 const std::function<bool()>& finalize);

private:
    struct Pass;

    void failRecordOfClosedPreparation();
    RecoveryResult recoverWithUnreadableMarker();
    RecoveryResult recoverTransaction(const Snapshot& snapshot);
    std::optional<RecoveryResult> waitingVerdict(Pass& pass);
    std::optional<RecoveryResult> resumeRecordedState(const Pass& pass);
    std::optional<RecoveryResult> finishRelaunchedRelease(const Pass& pass);
    RecoveryResult rollBackOrGiveUp(const Pass& pass);
    RecoveryResult rollBack(const Snapshot& snapshot);
    RecoveryResult closeTerminal(const Snapshot& snapshot);

    bool write(State state, const Snapshot& snapshot);
    void transition(State state);
    void removeBackup(std::string_view when);
    void launchctl(const std::vector<std::string>& arguments);

    const UpdateToolRunner& tools_;
    const UpdateTransactionReader& transactions_;
    const UpdateProcessProbes& probes_;
    UpdateReleaseFloor& releaseFloor_;
};

}  // namespace quillmar::update
