#include "daemon/update/InstallerTransactionOperations.h"

#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {

void InstallerTransactionOperations::prepareUpdateBackup(const shared::Uuid& transaction, bool allowMissingAppRepair) {
    installer_.prepareUpdateBackup(transaction, allowMissingAppRepair);
}

bool InstallerTransactionOperations::hasBackupInventory(const shared::Uuid& transaction) {
    return installer_.loadBackupInventory(transaction).has_value();
}

void InstallerTransactionOperations::removeBackupDurably() {
    installer_.removeBackupDurably();
}

UpdateTransactionOperations::ValidatedBackup InstallerTransactionOperations::validatedBackup() {
    auto inventory = installer_.loadValidatedBackupInventory();
    if (!inventory) return {};
    return {true, inventory->repairBaseline.has_value()};
}

std::vector<UpdateTransactionOperations::ComponentName> InstallerTransactionOperations::backupComponents() {
    std::vector<ComponentName> names;
    for (const auto& component : UpdateInstaller::backupComponents())
        names.push_back({component.key, component.backupName});
    return names;
}

bool InstallerTransactionOperations::performRollbackAndVerify(const Snapshot& snapshot) {
    return installer_.performRollbackAndVerify(snapshot);
}

bool InstallerTransactionOperations::finalizePendingRollbackHealth(const Snapshot& snapshot,
                                                                   bool loadTransactionInventory, State failureState) {
    std::optional<UpdateBackupInventory> inventory;
    if (loadTransactionInventory) {
        inventory = installer_.loadBackupInventory(snapshot.transactionID);
        if (!inventory) return false;
    }
    return installer_.finalizePendingRollbackHealth(snapshot, inventory, failureState);
}

bool InstallerTransactionOperations::restoreBackup(const std::map<std::string, bool>& componentState) {
    return installer_.restoreBackup(componentState);
}

bool InstallerTransactionOperations::restoreValidatedBackup() {
    auto inventory = installer_.loadValidatedBackupInventory();
    return inventory && installer_.restoreBackup(inventory->components);
}

bool InstallerTransactionOperations::restartRestoredValidatedBackup() {
    auto inventory = installer_.loadValidatedBackupInventory();
    return inventory && installer_.restartRestoredInstallationAndVerify(*inventory);
}

bool InstallerTransactionOperations::installerProcessIsActive(const Snapshot& snapshot) {
    return installer_.installerProcessIsActive(snapshot);
}

bool InstallerTransactionOperations::submittedRunnerIsLoaded(const shared::Uuid& transaction) {
    return installer_.submittedRunnerIsLoaded(transaction);
}

void InstallerTransactionOperations::removeSubmittedInstallerRunner(std::string_view transactionID) {
    installer_.removeSubmittedInstallerRunner(transactionID);
}

bool InstallerTransactionOperations::appRelaunchReadbackIsSatisfied() {
    return installer_.appRelaunchReadbackIsSatisfied();
}

}  // namespace quillmar::update
