/*
 * Decides what becomes of an update transaction that did not finish by itself.
 * runRecoveryActorPass turns the decision into a launchctl action and an exit status;
 * recoverInterruptedInstallationIfNeeded makes it from the marker, the status record with the same
 * id, and the transaction's age. It first looks for reasons to wait, then handles finished and
 * rollback states, and last chooses between completing, rolling back and dropping the transaction.
 * A deferred result lets a later pass decide again. Work on the backup and the runner goes through
 * UpdateTransactionOperations, which can be replaced.
 */
#include "daemon/update/InstallerTransactionOperations.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;
using Result = UpdateInstaller::RecoveryResult;

// Time limits of recovery, in seconds of the transaction's or its record's age.
constexpr double kFreshTransaction = 10;
// How long a reserved runner may stay unclaimed while its job is still loaded.
constexpr double kRunnerStart = 600;
// Counted from the start of the transaction, not from the last status change, so the installer and
// the bootstrap share it.
constexpr double kInstallerAndBootstrap = 900;
// This limit and the next are measured from the status record's time instead.
constexpr double kRelaunchAcknowledgement = 120;
constexpr double kPostinstallVerification = 300;
// A transaction still "preparing" this long is not waited for any more, even while its owner
// lives: the app would otherwise poll a record that never moves. Preparation is staging,
// checks and a backup, each bounded by its tool time-outs, so the runner-start limit is ample.
constexpr double kPreparingDeadline = kRunnerStart;

}  // namespace

UpdateTransactionOperations& UpdateInstaller::transactionOperations() {
    if (!transactionOperations_) transactionOperations_ = std::make_unique<InstallerTransactionOperations>(*this);
    return *transactionOperations_;
}

// Destroys the operations held so far, so it must not be called while a reference from
// transactionOperations is in use; recovery keeps one for its whole run.
void UpdateInstaller::setTransactionOperations(std::unique_ptr<UpdateTransactionOperations> operations) {
    transactionOperations_ = std::move(operations);
}

// Limits the health retries after a rollback across passes. manualRecoveryRequired moves to
// rollbackHealthRetrying, that to rollbackHealthResuming, and that to recoveryFailed, so passes
// that keep being interrupted get two attempts and then stop. Other states give nullopt.
std::optional<UpdateInstaller::RecoveryResult> UpdateInstaller::rollbackHealthRetryStep(
    State state, bool hasBackupInventory, const std::function<bool(State)>& write,
    const std::function<bool()>& finalize) {
    switch (state) {
        case State::manualRecoveryRequired:
        case State::rollbackHealthRetrying: {
            if (!hasBackupInventory) return Result::failed;
            const State next =
                state == State::rollbackHealthRetrying ? State::rollbackHealthResuming : State::rollbackHealthRetrying;
            // The next state is stored before finalize runs, so an attempt cut off midway still
            // counts; if it cannot be stored, no attempt is made.
            if (!write(next)) return Result::failed;
            return finalize() ? Result::resolved : Result::failed;
        }
        case State::rollbackHealthResuming:
            // The write's result does not matter here, as the answer is "failed" either way.
            write(State::recoveryFailed);
            return Result::failed;
        case State::recoveryFailed:
            return Result::failed;
        default:
            return std::nullopt;
    }
}

int UpdateInstaller::runRecoveryActorPass() {
    if (!environment_.effectiveUID || environment_.effectiveUID() != environment_.privilegedUID) return 2;
    bool markerExists = false;
    {
        std::lock_guard guard(installationGate_.lock());
        markerExists = UpdateFiles::exists(installationGate_.markerURL());
    }
    // Without a marker no transaction can explain a release below the floor, so it is quarantined.
    // With one, the decision is left to recovery, which checks the floor itself.
    if (!markerExists && !protectedReleaseFloorIsSatisfied()) {
        quarantineDowngradedRelease();
        return kStartupRefusalExitStatus;
    }
    // A launchctl failure is swallowed; the exit status reports the outcome of recovery only.
    auto launchctl = [this](std::vector<std::string> arguments) {
        try {
            runAllowingFailure("/bin/launchctl", arguments, std::nullopt, kToolTimeoutSeconds);
        } catch (const std::exception&) {
        }
    };
    switch (recoverInterruptedInstallationIfNeeded()) {
        case RecoveryResult::noTransaction:
        case RecoveryResult::deferred:
            return 0;
        case RecoveryResult::resolved:
            // With -k a running instance is killed first, so the daemon starts again from the
            // release that is now in place.
            launchctl({"kickstart", "-k", "system/com.quillmar.node"});
            return 0;
        case RecoveryResult::failed:
            launchctl({"bootout", "system", locations_.daemonLaunchDaemonPlistURL.string()});
            return kStartupRefusalExitStatus;
    }
    return 0;
}

UpdateInstaller::RecoveryResult UpdateInstaller::recoverInterruptedInstallationIfNeeded() {
    UpdateTransactionOperations& operations = transactionOperations();
    // Used where the marker cannot be read and there is no snapshot to write a record from; once
    // there is one, `write` below takes over.
    auto transition = [this](State state) {
        try {
            installationStatus_.transitionExistingRecord(state, nowText());
        } catch (const std::exception&) {
        }
    };

    std::optional<UpdateInstallationGate::Snapshot> marker;
    {
        std::lock_guard guard(installationGate_.lock());
        if (!UpdateFiles::exists(installationGate_.markerURL())) return Result::noTransaction;
    }
    {
        std::lock_guard guard(installationGate_.lock());
        try {
            marker = installationGate_.readMarkerLocked();
        } catch (const std::exception&) {
        }
    }

    // The marker exists but cannot be read, so neither its id nor its age can guide the choice;
    // only the state of the backup can.
    if (!marker) {
        auto backup = operations.validatedBackup();
        // The order of the operands matters: the files are restored first, then the marker is
        // discarded, and only then is the daemon restarted. A failed restore leaves the marker in
        // place.
        if (backup.present && !backup.hasRepairBaseline && operations.restoreValidatedBackup() &&
            installationGate_.discardUnreadableMarker() && operations.restartRestoredValidatedBackup()) {
            transition(State::rolledBack);
            try {
                operations.removeBackupDurably();
            } catch (const std::exception&) {
                return Result::deferred;
            }
            return Result::resolved;
        }
        // A seal without a successful restore may belong to the only copy of the earlier release,
        // so the backup is kept and the record asks for manual recovery.
        if (UpdateFiles::exists(locations_.backupSealURL)) {
            transition(State::manualRecoveryRequired);
            return Result::failed;
        }
        try {
            operations.removeBackupDurably();
        } catch (const std::exception&) {
        }
        transition(State::launchFailed);
        return installationGate_.discardUnreadableMarker() ? Result::resolved : Result::failed;
    }

    const UpdateInstallationGate::Snapshot& snapshot = *marker;
    auto write = [&](State state) {
        try {
            installationStatus_.write(state, snapshot, nowText());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    auto rollBack = [&] { return operations.performRollbackAndVerify(snapshot) ? Result::resolved : Result::failed; };
    // A record of another transaction is treated like a missing or unreadable one.
    auto readRecord = [&]() -> std::optional<UpdateInstallationStatusStore::Record> {
        try {
            auto record = installationStatus_.read();
            if (record && record->transactionID == snapshot.transactionID) return record;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    // Backup removed, staged package removed, marker finished.
    auto closeTerminal = [&] {
        // The marker is finished last. If the backup cannot be removed, the marker and the
        // terminal record stay, and the next pass repeats this cleanup.
        try {
            operations.removeBackupDurably();
        } catch (const std::exception&) {
            return Result::deferred;
        }
        cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
        return installationGate_.finish(snapshot.transactionID) ? Result::resolved : Result::deferred;
    };

    const auto record = readRecord();
    // Compared only together with `record`: a missing record matches no state.
    const State state = record ? record->state : State::preparing;
    auto stateIs = [&](State wanted) { return record.has_value() && state == wanted; };
    const bool appSource = snapshot.source == "app";
    const double age = transactionAgeSeconds(snapshot);
    const pid_t owner = static_cast<pid_t>(snapshot.ownerPID);

    // Covers the short time between publishing the marker and writing "preparing"; it needs both
    // an age below 10 seconds and a living owner.
    if (!record && age < kFreshTransaction && rootProcessIsActive(owner)) return Result::deferred;
    // The installer may still be at work in these states, so nothing is restored here. At 899
    // seconds the pass waits; at 900 it records manualRecoveryRequired, which the next pass takes
    // to rollbackHealthRetryStep.
    if ((snapshot.source == "manual" && stateIs(State::installing)) || stateIs(State::postinstallBootstrapAuthorized)) {
        if (age < kInstallerAndBootstrap) return Result::deferred;
        write(State::manualRecoveryRequired);
        return Result::failed;
    }
    // Comes before any restore or cleanup below, which would otherwise change files under a
    // running installer.
    if (operations.installerProcessIsActive(snapshot)) return Result::deferred;
    const bool reserved = installationGate_.runnerIsReserved(snapshot.transactionID);
    const bool claimed = installationGate_.runnerIsClaimed(snapshot.transactionID);
    // At 5 seconds this waits without asking about the job, at 60 only if the job is still loaded,
    // and at 600 it goes on in either case.
    if (appSource && reserved && !claimed &&
        (age < kFreshTransaction || (age < kRunnerStart && operations.submittedRunnerIsLoaded(snapshot.transactionID))))
        return Result::deferred;
    if (stateIs(State::preparing) && age < kPreparingDeadline && rootProcessIsActive(owner)) return Result::deferred;

    if (record) {
        switch (state) {
            case State::completed:
                // A completed release below the floor is not closed: its backup and marker stay.
                if (!protectedReleaseFloorIsSatisfied()) return Result::failed;
                return closeTerminal();
            case State::rolledBack:
                return closeTerminal();
            case State::rollbackPendingHealth:
                return operations.finalizePendingRollbackHealth(snapshot, false, State::manualRecoveryRequired)
                           ? Result::resolved
                           : Result::failed;
            case State::rollbackHealthRetrying:
            case State::manualRecoveryRequired:
            case State::rollbackHealthResuming:
            case State::recoveryFailed:
                // The dereference relies on these case labels being the states for which
                // rollbackHealthRetryStep returns a value; a label added here needs a case there
                // too.
                return *rollbackHealthRetryStep(
                    state, operations.hasBackupInventory(snapshot.transactionID), write,
                    [&] { return operations.finalizePendingRollbackHealth(snapshot, true, State::recoveryFailed); });
            default:
                break;
        }
    }

    // An unclaimed runner could still start, so its job is removed before the transaction is
    // completed, rolled back or dropped.
    if (appSource && reserved && !claimed) operations.removeSubmittedInstallerRunner(snapshot.transactionID.string());
    if (stateIs(State::appRelaunchAcknowledged)) {
        const bool verified =
            snapshot.source == "manual" ? verifyManualInstalledRelease(snapshot) : verifyInstalledRelease(snapshot);
        if (verified) {
            // Follows completeManualInstallation: the floor is raised, then "completed" is
            // recorded, then the cleanup runs. A verified release whose floor or record cannot be
            // written is deferred, not rolled back.
            if (!protectedReleaseFloorIsSatisfied()) return rollBack();
            if (!advanceProtectedReleaseFloor()) return Result::deferred;
            if (!write(State::completed)) return Result::deferred;
            return closeTerminal();
        }
        // A failed verification is tried again by later passes until the record is 120 seconds
        // old; after that, control falls through to the choice below.
        if (statusAgeSeconds(*record) < kRelaunchAcknowledgement) return Result::deferred;
    } else if (stateIs(State::postinstallVerified)) {
        if (statusAgeSeconds(*record) < kPostinstallVerification) return Result::deferred;
        return rollBack();
    }

    if (operations.hasBackupInventory(snapshot.transactionID)) return rollBack();
    // With no inventory, only a transaction still at "preparing" with an unclaimed runner is
    // dropped as a failed launch. A missing record does not count as "preparing". The claim is
    // read again because a runner may have taken it since the first look.
    if (!stateIs(State::preparing) || installationGate_.runnerIsClaimed(snapshot.transactionID)) {
        write(State::manualRecoveryRequired);
        return Result::failed;
    }
    try {
        operations.removeBackupDurably();
    } catch (const std::exception&) {
    }
    cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
    // The outcome is recorded while the marker is still held; if that fails, the marker stays for
    // another pass.
    if (!write(State::launchFailed)) return Result::failed;
    return installationGate_.finish(snapshot.transactionID) ? Result::resolved : Result::failed;
}

}  // namespace quillmar::update
