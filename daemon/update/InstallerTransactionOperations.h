#pragma once

#include "daemon/update/UpdateTransactionOperations.h"

namespace quillmar::update {

class UpdateInstaller;

// The installer's own backup, runner, rollback and relaunch steps, called on the installer
// that owns this object.
class InstallerTransactionOperations final : public UpdateTransactionOperations {
public:
    explicit InstallerTransactionOperations(UpdateInstaller& installer) : installer_(installer) {}

    void prepareUpdateBackup(const shared::Uuid& transaction, bool allowMissingAppRepair) override;
    bool hasBackupInventory(const shared::Uuid& transaction) override;
    void removeBackupDurably() override;
    ValidatedBackup validatedBackup() override;
    std::vector<ComponentName> backupComponents() override;

    bool performRollbackAndVerify(const Snapshot& snapshot) override;
    bool finalizePendingRollbackHealth(const Snapshot& snapshot, bool loadTransactionInventory,
                                       State failureState) override;
    bool restoreBackup(const std::map<std::string, bool>& componentState) override;
    bool restoreValidatedBackup() override;
    bool restartRestoredValidatedBackup() override;

    bool installerProcessIsActive(const Snapshot& snapshot) override;
    bool submittedRunnerIsLoaded(const shared::Uuid& transaction) override;
    void removeSubmittedInstallerRunner(std::string_view transactionID) override;

    bool appRelaunchReadbackIsSatisfied() override;

private:
    UpdateInstaller& installer_;
};

}  // namespace quillmar::update
