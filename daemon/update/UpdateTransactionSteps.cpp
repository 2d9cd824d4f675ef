/*
 * Carries a transaction from a verified installation to its end, and offers the smaller steps on
 * the way. completeTransaction checks and raises the release floor, records the outcome and then
 * calls closeTransaction, which removes the backup and finishes the marker last. Each stage runs
 * only if the one before it succeeded, and the returned value names the stage that stopped;
 * exitStatus turns that into a process status.
 */
#include "daemon/update/UpdateTransactionSteps.h"

#include <exception>
#include <filesystem>

#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

UpdateTransactionSteps::UpdateTransactionSteps(const UpdateEnvironment& environment,
                                               UpdateInstallationGate& installationGate,
                                               UpdateInstallationStatusStore& installationStatus,
                                               UpdateTransactionOperations& operations,
                                               const UpdateProcessProbes& probes,
                                               const UpdateReleaseFloor& releaseFloor)
    : environment_(environment),
      installationGate_(installationGate),
      installationStatus_(installationStatus),
      operations_(operations),
      probes_(probes),
      releaseFloor_(releaseFloor) {}

std::optional<UpdateTransactionSteps::Snapshot> UpdateTransactionSteps::markerForPrivilegedStep(
    std::string_view transactionID, std::optional<std::string_view> source) {
    if (!environment_.runsPrivileged()) return std::nullopt;
    auto id = shared::Uuid::parse(transactionID);
    if (!id) return std::nullopt;
    auto marker = installationGate_.readMarker();
    // The marker may belong to a different transaction than the caller's, so its id must match
    // before the step may act on it. Without a `source`, a marker from any source will do.
    if (!marker || marker->transactionID != *id || (source && marker->source != *source)) return std::nullopt;
    return marker;
}

int UpdateTransactionSteps::recordStepState(State state, const Snapshot& marker) {
    try {
        installationStatus_.write(state, marker, environment_.nowText());
    } catch (const std::exception&) {
        return 2;
    }
    return 0;
}

// The marker goes last because it is what keeps the transaction open: if the backup cannot be
// removed, the marker is still there and a later run can find the transaction again.
UpdateTransactionSteps::Closing UpdateTransactionSteps::closeTransaction(const Snapshot& snapshot,
                                                                         Leftovers leftovers) {
    try {
        operations_.removeBackupDurably();
    } catch (const std::exception& error) {
        environment_.logFailure("the transaction stays open: cannot remove its backup", error.what());
        return Closing::backupKept;
    }
    if (leftovers == Leftovers::cleanUp)
        probes_.cleanupStagedPackages(std::filesystem::path(snapshot.stagedPackagePath));
    return installationGate_.finish(snapshot.transactionID) ? Closing::closed : Closing::markerKept;
}

UpdateTransactionSteps::Completion UpdateTransactionSteps::completeTransaction(const Snapshot& snapshot,
                                                                               Leftovers leftovers) {
    // This comes before anything is recorded, so a release below the floor never gets as far as
    // "completed" and its backup is still there for the rollback.
    if (!releaseFloor_.protectedReleaseFloorIsSatisfied())
        return operations_.performRollbackAndVerify(snapshot) ? Completion::rolledBack : Completion::rollbackFailed;
    // A floor that cannot be raised ends the run here, with the status record, the backup and the
    // marker untouched.
    if (!releaseFloor_.advanceProtectedReleaseFloor()) return Completion::floorNotAdvanced;
    try {
        installationStatus_.write(State::completed, snapshot, environment_.nowText());
    } catch (const std::exception& error) {
        environment_.logFailure("cannot record \"completed\"", error.what());
        // The backup is kept as well: it is removed only once "completed" has been written.
        return Completion::notRecorded;
    }
    switch (closeTransaction(snapshot, leftovers)) {
        case Closing::closed:
            return Completion::completed;
        case Closing::backupKept:
            return Completion::backupKept;
        case Closing::markerKept:
            return Completion::markerKept;
    }
    return Completion::markerKept;
}

int UpdateTransactionSteps::exitStatus(Completion completion) {
    switch (completion) {
        case Completion::completed:
            return 0;
        case Completion::rolledBack:
            return 1;
        // Covers a failed rollback as well as each stage that stopped short, so 1 always means
        // that the rollback itself succeeded.
        default:
            return 2;
    }
}

}  // namespace quillmar::update
