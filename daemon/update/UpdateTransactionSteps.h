#pragma once

#include <optional>
#include <string_view>

#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateTransactionOperations.h"

namespace quillmar::update {

// The steps that the runner job, the package's post-install switches, the manual transaction
// and recovery all take the same way: finding the open transaction a privileged step names,
// recording its state, completing a verified installation and closing a transaction.
class UpdateTransactionSteps {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;
    using State = UpdateInstallationStatusStore::State;

    // Whether closing also removes the staged package and a retired recovery actor.
    enum class Leftovers { cleanUp, leave };
    // How far closing got: all of it, or it stopped at the backup or at the marker.
    enum class Closing { closed, backupKept, markerKept };
    // How completing a verified installation ended.
    enum class Completion {
        completed,
        rolledBack,        // it stood below the release floor and was rolled back
        rollbackFailed,    // the same, but the rollback failed
        floorNotAdvanced,  // the floor could not be raised
        notRecorded,       // "completed" could not be written
        backupKept,
        markerKept,
    };

    UpdateTransactionSteps(const UpdateEnvironment& environment, UpdateInstallationGate& installationGate,
                           UpdateInstallationStatusStore& installationStatus, UpdateTransactionOperations& operations,
                           const UpdateProcessProbes& probes, const UpdateReleaseFloor& releaseFloor);

    // The open transaction a privileged step names: the caller is the privileged user, the id
    // parses and the marker carries it (and `source`, when given); nothing otherwise.
    std::optional<Snapshot> markerForPrivilegedStep(std::string_view transactionID,
                                                    std::optional<std::string_view> source);
    // Records one step's state: 0 when written, 2 when the status file could not be written.
    int recordStepState(State state, const Snapshot& marker);
    // Removes the backup for good, then the leftovers, then finishes the marker.
    Closing closeTransaction(const Snapshot& snapshot, Leftovers leftovers);
    // An installation whose release verified: rolled back when it stands below the floor,
    // else the floor raised, "completed" recorded and the transaction closed.
    Completion completeTransaction(const Snapshot& snapshot, Leftovers leftovers);
    // A completion as the exit status of the runner job and the switches: 0 completed, 1
    // rolled back, 2 otherwise.
    static int exitStatus(Completion completion);

private:
    const UpdateEnvironment& environment_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
    UpdateTransactionOperations& operations_;
    const UpdateProcessProbes& probes_;
    const UpdateReleaseFloor& releaseFloor_;
};

}  // namespace quillmar::update
