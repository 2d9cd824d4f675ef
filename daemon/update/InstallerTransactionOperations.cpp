/*
 * Carries out the steps of an update transaction by handing them to the backup, rollback,
 * runner-job and relaunch objects. Several methods only forward their arguments. Others first load
 * the backup inventory, then either reduce it to the plain values the interface exposes or pass it
 * on to the rollback, so callers need not handle the inventory itself. No inventory is kept
 * between calls: each method that needs one loads it again.
 */
#include "daemon/update/InstallerTransactionOperations.h"

#include <optional>

#include "daemon/update/UpdateBackupInventory.h"

namespace quillmar::update {

void InstallerTransactionOperations::prepareUpdateBackup(const shared::Uuid& transaction, MissingAppRepair missingApp) {
    backup_.prepareUpdateBackup(transaction, missingApp);
}

bool InstallerTransactionOperations::hasBackupInventory(const shared::Uuid& transaction) {
    return backup_.loadBackupInventory(transaction).has_value();
}

void InstallerTransactionOperations::removeBackupDurably() {
    backup_.removeBackupDurably();
}

// Without a validated inventory the result is value-initialized. Otherwise the first member is
// true and the second tells whether the inventory holds a repair baseline.
UpdateTransactionOperations::ValidatedBackup InstallerTransactionOperations::validatedBackup() {
    auto inventory = backup_.loadValidatedBackupInventory();
    if (!inventory) return {};
    return {true, inventory->repairBaseline.has_value()};
}

std::vector<UpdateTransactionOperations::ComponentName> InstallerTransactionOperations::backupComponents() {
    std::vector<ComponentName> names;
    for (const auto& component : UpdateBackup::backupComponents())
        names.push_back({component.key, component.backupName});
    return names;
}

bool InstallerTransactionOperations::performRollbackAndVerify(const Snapshot& snapshot) {
    return rollback_.performRollbackAndVerify(snapshot);
}

bool InstallerTransactionOperations::finalizePendingRollbackHealth(const Snapshot& snapshot,
                                                                   InventoryLoad inventoryLoad, State failureState) {
    std::optional<UpdateBackupInventory> inventory;
    // With upFront a missing inventory ends the call before the rollback code runs. In the other
    // case the optional is passed on empty, and finalizePendingRollbackHealth has to work without
    // it.
    if (inventoryLoad == InventoryLoad::upFront) {
        inventory = backup_.loadBackupInventory(snapshot.transactionID);
        if (!inventory) return false;
    }
    return rollback_.finalizePendingRollbackHealth(snapshot, inventory, failureState);
}

bool InstallerTransactionOperations::restoreBackup(const std::map<std::string, bool>& componentState) {
    return rollback_.restoreBackup(componentState);
}

bool InstallerTransactionOperations::restoreValidatedBackup() {
    auto inventory = backup_.loadValidatedBackupInventory();
    // The component states come from the inventory just loaded, not from the caller as in
    // restoreBackup. The short-circuit keeps the restore from starting when there is no inventory.
    return inventory && rollback_.restoreBackup(inventory->components);
}

bool InstallerTransactionOperations::restartRestoredValidatedBackup() {
    auto inventory = backup_.loadValidatedBackupInventory();
    return inventory && rollback_.restartRestoredInstallationAndVerify(*inventory);
}

bool InstallerTransactionOperations::installerProcessIsActive(const Snapshot& snapshot) {
    return runnerJobs_.installerProcessIsActive(snapshot);
}

bool InstallerTransactionOperations::submittedRunnerIsLoaded(const shared::Uuid& transaction) {
    return runnerJobs_.submittedRunnerIsLoaded(transaction);
}

void InstallerTransactionOperations::removeSubmittedInstallerRunner(std::string_view transactionID) {
    runnerJobs_.removeSubmittedInstallerRunner(transactionID);
}

bool InstallerTransactionOperations::appRelaunchReadbackIsSatisfied() {
    return relaunch_.appRelaunchReadbackIsSatisfied();
}

}  // namespace quillmar::update
