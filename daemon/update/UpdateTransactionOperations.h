#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// The steps of the backup, the installer runner, the rollback and the relaunch check that
// interrupted-update recovery, the runner job, the post-install steps and the manual
// transaction call on. They are gathered behind one interface so those callers name each step
// in one place and a test can drive the recovery decisions without restoring real releases.
// The installer's own steps (InstallerTransactionOperations) are the default.
class UpdateTransactionOperations {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;
    using State = UpdateInstallationStatusStore::State;

    // A backup component's key in the seal and the name of its copy in the backup folder.
    struct ComponentName {
        std::string key;
        std::string backupName;
    };

    // What the sealed backup of the backup folder offers, whichever transaction it names.
    struct ValidatedBackup {
        bool present = false;
        bool hasRepairBaseline = false;
    };

    // Whether a backup may be taken while the app is missing, with the remaining release as
    // its baseline (a manual repair), or only of a whole installed release.
    enum class MissingAppRepair { refused, allowed };

    // Who loads the transaction's backup inventory for the rollback's health checks: the
    // caller up front, so that a missing one ends the retry at once with nothing recorded, or
    // the rollback itself, which records the failure state when there is none.
    enum class InventoryLoad { upFront, byRollback };

    virtual ~UpdateTransactionOperations() = default;

    // --- Backup
    // Throws the backup's errors.
    virtual void prepareUpdateBackup(const shared::Uuid& transaction, MissingAppRepair missingApp) = 0;
    virtual bool hasBackupInventory(const shared::Uuid& transaction) = 0;
    // Throws when the folder could not be removed for good.
    virtual void removeBackupDurably() = 0;
    virtual ValidatedBackup validatedBackup() = 0;
    virtual std::vector<ComponentName> backupComponents() = 0;

    // --- Rollback
    virtual bool performRollbackAndVerify(const Snapshot& snapshot) = 0;
    virtual bool finalizePendingRollbackHealth(const Snapshot& snapshot, InventoryLoad inventoryLoad,
                                               State failureState) = 0;
    virtual bool restoreBackup(const std::map<std::string, bool>& componentState) = 0;
    // Restores the validated backup of the folder (unreadable marker) with its component states.
    virtual bool restoreValidatedBackup() = 0;
    virtual bool restartRestoredValidatedBackup() = 0;

    // --- Installer runner
    virtual bool installerProcessIsActive(const Snapshot& snapshot) = 0;
    virtual bool submittedRunnerIsLoaded(const shared::Uuid& transaction) = 0;
    virtual void removeSubmittedInstallerRunner(std::string_view transactionID) = 0;

    // --- Requests
    virtual bool appRelaunchReadbackIsSatisfied() = 0;
};

}  // namespace quillmar::update
