#include "daemon/update/UpdateRecovery.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>

#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateStartupFence.h"
#include "platform/core/InternetDate.h"

namespace quillmar::update {
namespace {

using Result = UpdateRecovery::RecoveryResult;
using Completion = UpdateTransactionSteps::Completion;
using InventoryLoad = UpdateTransactionOperations::InventoryLoad;
using Leftovers = UpdateTransactionSteps::Leftovers;
using MarkerRead = UpdateTransactionReader::MarkerRead;

// Time limits of recovery, in seconds of the transaction's or its record's age.
constexpr double kFreshTransaction = 10;
constexpr double kRunnerStart = 600;
constexpr double kInstallerAndBootstrap = 900;
constexpr double kRelaunchAcknowledgement = 120;
constexpr double kPostinstallVerification = 300;
// A transaction still "preparing" this long is not waited for any more, even while its owner
// lives: the app would otherwise poll a record that never moves. Preparation is staging,
// checks and a backup, each bounded by its tool time-outs, so the runner-start limit is ample.
constexpr double kPreparingDeadline = kRunnerStart;

double ageSince(std::string_view stamp, platform::Clock::WallTime now) {
    auto instant = platform::InternetDate::parse(stamp);
    // A stamp that cannot be read must not keep a transaction young for ever.
    if (!instant) return std::numeric_limits<double>::max();
    const double age = std::chrono::duration<double>(now - *instant).count();
    return age < 0 ? 0 : age;
}

// Completing a release that verified after the relaunch, as a recovery verdict: anything
// that stopped short of a rollback is tried again on the next pass.
Result recoveryResultOf(Completion completion) {
    switch (completion) {
        case Completion::completed:
        case Completion::rolledBack:
            return Result::resolved;
        case Completion::rollbackFailed:
            return Result::failed;
        default:
            return Result::deferred;
    }
}

}  // namespace

// What one recovery pass knows of the open transaction.
struct UpdateRecovery::Pass {
    const Snapshot& snapshot;
    std::optional<Record> record;
    double age = 0;
    // The runner job's reservation and claim, looked at once nothing else is running.
    bool runnerReserved = false;
    bool runnerClaimed = false;

    // A missing record matches no state.
    bool is(State state) const { return record.has_value() && record->state == state; }
    bool fromApp() const { return snapshot.source == "app"; }
    bool fromManualInstallation() const { return snapshot.source == "manual"; }
    pid_t owner() const { return static_cast<pid_t>(snapshot.ownerPID); }
    // An app transaction whose runner job was submitted but has not started.
    bool runnerNotStarted() const { return fromApp() && runnerReserved && !runnerClaimed; }
};

UpdateRecovery::UpdateRecovery(const UpdateTransactionServices& services, const UpdateToolRunner& tools,
                               const UpdateTransactionReader& transactions, const UpdateProcessProbes& probes,
                               UpdateReleaseFloor& releaseFloor)
    : UpdateTransactionDriver(services),
      tools_(tools),
      transactions_(transactions),
      probes_(probes),
      releaseFloor_(releaseFloor) {}

std::optional<UpdateRecovery::RecoveryResult> UpdateRecovery::rollbackHealthRetryStep(
    State state, bool hasBackupInventory, const std::function<bool(State)>& write,
    const std::function<bool()>& finalize) {
    switch (state) {
        case State::manualRecoveryRequired:
        case State::rollbackHealthRetrying: {
            if (!hasBackupInventory) return Result::failed;
            const State next =
                state == State::rollbackHealthRetrying ? State::rollbackHealthResuming : State::rollbackHealthRetrying;
            if (!write(next)) return Result::failed;
            return finalize() ? Result::resolved : Result::failed;
        }
        case State::rollbackHealthResuming:
            write(State::recoveryFailed);
            return Result::failed;
        case State::recoveryFailed:
            return Result::failed;
        default:
            return std::nullopt;
    }
}

int UpdateRecovery::runRecoveryActorPass() {
    if (!environment_.runsPrivileged()) return 2;
    bool markerExists = false;
    {
        std::lock_guard guard(installationGate_.lock());
        markerExists = UpdateFiles::exists(installationGate_.markerURL());
    }
    if (!markerExists && !releaseFloor_.protectedReleaseFloorIsSatisfied()) {
        releaseFloor_.quarantineDowngradedRelease();
        return UpdateStartupFence::kStartupRefusalExitStatus;
    }
    switch (recoverInterruptedInstallationIfNeeded()) {
        case RecoveryResult::noTransaction:
        case RecoveryResult::deferred:
            return 0;
        case RecoveryResult::resolved:
            launchctl({"kickstart", "-k", "system/com.quillmar.node"});
            return 0;
        case RecoveryResult::failed:
            launchctl({"bootout", "system", locations_.daemonLaunchDaemonPlistURL.string()});
            return UpdateStartupFence::kStartupRefusalExitStatus;
    }
    return 0;
}

UpdateRecovery::RecoveryResult UpdateRecovery::recoverInterruptedInstallationIfNeeded() {
    auto marker = transactions_.lookAtMarker();
    switch (marker.kind) {
        case MarkerRead::none:
            failRecordOfClosedPreparation();
            return Result::noTransaction;
        case MarkerRead::unreadable:
            return recoverWithUnreadableMarker();
        case MarkerRead::readable:
            break;
    }
    return recoverTransaction(*marker.snapshot);
}

// A "preparing" record whose marker is gone belongs to a launch that closed its transaction
// without saying how: left as it is, the app would show an update under way that never comes.
// A fresh record is left to the launch that may be publishing its marker right now (the
// marker comes first, its record a moment later).
void UpdateRecovery::failRecordOfClosedPreparation() {
    auto record = installationStatus_.read();
    if (!record || record->state != State::preparing || statusAgeSeconds(*record) < kFreshTransaction) return;
    if (transactions_.lookAtMarker().kind != MarkerRead::none) return;
    // Only that record: a launch that began meanwhile has written one of its own transaction.
    try {
        installationStatus_.transitionRecord(record->transactionID, State::preparing, State::launchFailed,
                                             environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure("recovery cannot move a closed preparation to \"launch_failed\"", error.what());
    }
}

double UpdateRecovery::transactionAgeSeconds(const Snapshot& snapshot) const {
    return ageSince(snapshot.startedAtUTC, environment_.clock->now());
}

double UpdateRecovery::statusAgeSeconds(const Record& record) const {
    return ageSince(record.updatedAtUTC, environment_.clock->now());
}

// Without a marker to name it, the transaction is undone from the sealed backup when that is
// a whole release; a seal that cannot be trusted is left for manual recovery.
UpdateRecovery::RecoveryResult UpdateRecovery::recoverWithUnreadableMarker() {
    auto backup = operations_.validatedBackup();
    if (backup.present && !backup.hasRepairBaseline && operations_.restoreValidatedBackup() &&
        installationGate_.discardUnreadableMarker() && operations_.restartRestoredValidatedBackup()) {
        transition(State::rolledBack);
        try {
            operations_.removeBackupDurably();
        } catch (const std::exception& error) {
            environment_.logFailure("recovery rolled back, but the backup stays for now", error.what());
            return Result::deferred;
        }
        return Result::resolved;
    }
    if (UpdateFiles::exists(locations_.backupSealURL)) {
        transition(State::manualRecoveryRequired);
        return Result::failed;
    }
    removeBackup("an unreadable marker without a backup is discarded");
    transition(State::launchFailed);
    return installationGate_.discardUnreadableMarker() ? Result::resolved : Result::failed;
}

UpdateRecovery::RecoveryResult UpdateRecovery::recoverTransaction(const Snapshot& snapshot) {
    Pass pass{snapshot, transactions_.currentRecord(snapshot), transactionAgeSeconds(snapshot)};
    if (auto verdict = waitingVerdict(pass)) return *verdict;
    if (auto resumed = resumeRecordedState(pass)) return *resumed;
    if (pass.runnerNotStarted()) operations_.removeSubmittedInstallerRunner(snapshot.transactionID.string());
    if (auto finished = finishRelaunchedRelease(pass)) return *finished;
    return rollBackOrGiveUp(pass);
}

// Deferred while something may still be working on the transaction (its owner, the system
// installer, a runner job about to start); failed once a step the package's scripts drive has
// run out of time.
std::optional<UpdateRecovery::RecoveryResult> UpdateRecovery::waitingVerdict(Pass& pass) {
    const Snapshot& snapshot = pass.snapshot;
    if (!pass.record && pass.age < kFreshTransaction && probes_.rootProcessIsActive(pass.owner()))
        return Result::deferred;
    if ((pass.fromManualInstallation() && pass.is(State::installing)) ||
        pass.is(State::postinstallBootstrapAuthorized)) {
        if (pass.age < kInstallerAndBootstrap) return Result::deferred;
        write(State::manualRecoveryRequired, snapshot);
        return Result::failed;
    }
    if (operations_.installerProcessIsActive(snapshot)) return Result::deferred;
    pass.runnerReserved = installationGate_.runnerIsReserved(snapshot.transactionID);
    pass.runnerClaimed = installationGate_.runnerIsClaimed(snapshot.transactionID);
    if (pass.runnerNotStarted() &&
        (pass.age < kFreshTransaction ||
         (pass.age < kRunnerStart && operations_.submittedRunnerIsLoaded(snapshot.transactionID))))
        return Result::deferred;
    if (pass.is(State::preparing) && pass.age < kPreparingDeadline && probes_.rootProcessIsActive(pass.owner()))
        return Result::deferred;
    return std::nullopt;
}

// A record that already says how the transaction ended, or that its rollback awaits health.
std::optional<UpdateRecovery::RecoveryResult> UpdateRecovery::resumeRecordedState(const Pass& pass) {
    if (!pass.record) return std::nullopt;
    const Snapshot& snapshot = pass.snapshot;
    const State state = pass.record->state;
    switch (state) {
        case State::completed:
            if (!releaseFloor_.protectedReleaseFloorIsSatisfied()) return Result::failed;
            return closeTerminal(snapshot);
        case State::rolledBack:
            return closeTerminal(snapshot);
        case State::rollbackPendingHealth:
            return operations_.finalizePendingRollbackHealth(snapshot, InventoryLoad::byRollback,
                                                             State::manualRecoveryRequired)
                       ? Result::resolved
                       : Result::failed;
        case State::rollbackHealthRetrying:
        case State::manualRecoveryRequired:
        case State::rollbackHealthResuming:
        case State::recoveryFailed:
            return *rollbackHealthRetryStep(
                state, operations_.hasBackupInventory(snapshot.transactionID),
                [&](State next) { return write(next, snapshot); },
                [&] {
                    return operations_.finalizePendingRollbackHealth(snapshot, InventoryLoad::upFront,
                                                                     State::recoveryFailed);
                });
        default:
            return std::nullopt;
    }
}

// After the relaunch a release that verifies is completed; one that does not is waited for
// a while, then left to the rollback. A post-install verification that never led to a
// relaunch is rolled back once it is old.
std::optional<UpdateRecovery::RecoveryResult> UpdateRecovery::finishRelaunchedRelease(const Pass& pass) {
    const Snapshot& snapshot = pass.snapshot;
    if (pass.is(State::appRelaunchAcknowledged)) {
        const bool verified = pass.fromManualInstallation() ? verification_.verifyManualInstalledRelease(snapshot)
                                                            : verification_.verifyInstalledRelease(snapshot);
        if (verified) return recoveryResultOf(steps_.completeTransaction(snapshot, Leftovers::cleanUp));
        if (statusAgeSeconds(*pass.record) < kRelaunchAcknowledgement) return Result::deferred;
        return std::nullopt;
    }
    if (pass.is(State::postinstallVerified)) {
        if (statusAgeSeconds(*pass.record) < kPostinstallVerification) return Result::deferred;
        return rollBack(snapshot);
    }
    return std::nullopt;
}

// Rolled back when there is a backup; a transaction that never got past preparing is closed
// as a launch failure; anything else needs manual recovery.
UpdateRecovery::RecoveryResult UpdateRecovery::rollBackOrGiveUp(const Pass& pass) {
    const Snapshot& snapshot = pass.snapshot;
    if (operations_.hasBackupInventory(snapshot.transactionID)) return rollBack(snapshot);
    if (!pass.is(State::preparing) || installationGate_.runnerIsClaimed(snapshot.transactionID)) {
        write(State::manualRecoveryRequired, snapshot);
        return Result::failed;
    }
    removeBackup("a transaction that never launched is closed");
    probes_.cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
    if (!write(State::launchFailed, snapshot)) return Result::failed;
    return installationGate_.finish(snapshot.transactionID) ? Result::resolved : Result::failed;
}

UpdateRecovery::RecoveryResult UpdateRecovery::rollBack(const Snapshot& snapshot) {
    return operations_.performRollbackAndVerify(snapshot) ? Result::resolved : Result::failed;
}

UpdateRecovery::RecoveryResult UpdateRecovery::closeTerminal(const Snapshot& snapshot) {
    return steps_.closeTransaction(snapshot, Leftovers::cleanUp) == UpdateTransactionSteps::Closing::closed
               ? Result::resolved
               : Result::deferred;
}

bool UpdateRecovery::write(State state, const Snapshot& snapshot) {
    try {
        installationStatus_.write(state, snapshot, environment_.nowText());
        return true;
    } catch (const std::exception& error) {
        environment_.logFailure(
            "recovery cannot record \"" + std::string(UpdateInstallationStatusStore::rawValue(state)) + "\"",
            error.what());
        return false;
    }
}

// Moves the record that is there (the marker that would name the transaction is unreadable).
void UpdateRecovery::transition(State state) {
    try {
        installationStatus_.transitionExistingRecord(state, environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure("recovery cannot move the status record to \"" +
                                    std::string(UpdateInstallationStatusStore::rawValue(state)) + "\"",
                                error.what());
    }
}

// Removes the backup where its loss changes no verdict; a failure is only logged.
void UpdateRecovery::removeBackup(std::string_view when) {
    try {
        operations_.removeBackupDurably();
    } catch (const std::exception& error) {
        environment_.logFailure(std::string(when) + ", but its backup cannot be removed", error.what());
    }
}

void UpdateRecovery::launchctl(const std::vector<std::string>& arguments) {
    try {
        tools_.runAllowingFailure("/bin/launchctl", arguments, std::nullopt, UpdateToolRunner::kToolTimeoutSeconds);
    } catch (const std::exception& error) {
        environment_.logFailure("recovery cannot run launchctl " + arguments.front(), error.what());
    }
}

}  // namespace quillmar::update
