/*
 * Declares the adapter that implements UpdateTransactionOperations on top of four collaborators.
 * It keeps references to them and no state of its own, so what one call changes is seen by the
 * next only through those objects.
 */
#pragma once

#include "daemon/update/UpdateAppRelaunch.h"
#include "daemon/update/UpdateBackup.h"
#include "daemon/update/UpdateRollback.h"
#include "daemon/update/UpdateRunnerJobs.h"
#include "daemon/update/UpdateTransactionOperations.h"

namespace quillmar::update {

// The installer's own backup, runner, rollback and relaunch steps.
class InstallerTransactionOperations final : public UpdateTransactionOperations {
public:
    // The four objects are stored by reference, not owned, and must outlive this one.
    InstallerTransactionOperations(UpdateBackup& backup, UpdateRollback& rollback, const UpdateRunnerJobs& runnerJobs,
                                   const UpdateAppRelaunch& relaunch)
        : backup_(backup), rollback_(rollback), runnerJobs_(runnerJobs), relaunch_(relaunch) {}

    void prepareUpdateBackup(const shared::Uuid& transaction, MissingAppRepair missingApp) override;
    bool hasBackupInventory(const shared::Uuid& transaction) override;
    void removeBackupDurably() override;
    ValidatedBackup validatedBackup() override;
    std::vector<ComponentName> backupComponents() override;

    bool performRollbackAndVerify(const Snapshot& snapshot) override;
    // The inventoryLoad argument decides whether a missing inventory fails the call at once or is
    // left to the rollback.
    bool finalizePendingRollbackHealth(const Snapshot& snapshot, InventoryLoad inventoryLoad,
                                       State failureState) override;
    // The caller supplies the component states here; restoreValidatedBackup takes them from the
    // validated inventory instead.
    bool restoreBackup(const std::map<std::string, bool>& componentState) override;
    bool restoreValidatedBackup() override;
    bool restartRestoredValidatedBackup() override;

    bool installerProcessIsActive(const Snapshot& snapshot) override;
    bool submittedRunnerIsLoaded(const shared::Uuid& transaction) override;
    void removeSubmittedInstallerRunner(std::string_view transactionID) override;

    bool appRelaunchReadbackIsSatisfied() override;

private:
    UpdateBackup& backup_;
    UpdateRollback& rollback_;
    const UpdateRunnerJobs& runnerJobs_;
    const UpdateAppRelaunch& relaunch_;
};

}  // namespace quillmar::update
