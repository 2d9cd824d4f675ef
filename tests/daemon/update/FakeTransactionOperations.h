/*
 * Stands in for the real backup, rollback and installer steps of an update, so that recovery logic
 * can be tested without touching the system. A test sets the answer fields first, runs the code
 * under test, then reads the recorded calls. The state that carries over between calls is the
 * transaction that owns the backup: preparing sets it, the inventory check compares against it,
 * and a successful removal clears it.
 */
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/update/UpdateTransactionOperations.h"

namespace quillmar::testing {

// Backup, runner and rollback steps that only record what was asked of them and answer as
// the test sets them up, so recovery's decisions can be checked without real releases.
class FakeTransactionOperations final : public update::UpdateTransactionOperations {
public:
    void prepareUpdateBackup(const shared::Uuid& transaction, MissingAppRepair missingApp) override {
        // Recorded before the possible throw, so a failed attempt is still visible to the test,
        // while backupTransaction keeps its earlier value.
        preparedBackups.emplace_back(transaction, missingApp);
        if (backupFailure) throw std::runtime_error(*backupFailure);
        backupTransaction = transaction;
    }
    bool hasBackupInventory(const shared::Uuid& transaction) override {
        // False when there is no backup and also when the backup belongs to another transaction.
        return backupTransaction && *backupTransaction == transaction;
    }
    void removeBackupDurably() override {
        // Counts attempts, not successes. On failure the backup remains, so a later inventory
        // check still finds it.
        ++backupRemovals;
        if (backupRemovalFails) throw std::runtime_error("backup folder is still there");
        backupTransaction.reset();
    }
    ValidatedBackup validatedBackup() override { return validated; }
    std::vector<ComponentName> backupComponents() override {
        return {{"app", "Quillmar.app"},
                {"recovery_app", "Quillmar-Recovery.app"},
                {"daemon", "usr-local-quillmar"},
                {"launchd_plist", "com.quillmar.node.plist"},
                {"sudoers", "battery.sudoers"}};
    }

    bool performRollbackAndVerify(const Snapshot& snapshot) override {
        rollbacks.push_back(snapshot.transactionID);
        return rollbackSucceeds;
    }
    bool finalizePendingRollbackHealth(const Snapshot& snapshot, InventoryLoad inventoryLoad,
                                       State failureState) override {
        healthFinalizations.push_back({snapshot.transactionID, inventoryLoad, failureState});
        return healthSucceeds;
    }
    bool restoreBackup(const std::map<std::string, bool>& componentState) override {
        // Both restore methods answer with restoreSucceeds but record separately, so a test can
        // tell which path was taken.
        restoredStates.push_back(componentState);
        return restoreSucceeds;
    }
    bool restoreValidatedBackup() override {
        ++validatedRestores;
        return restoreSucceeds;
    }
    bool restartRestoredValidatedBackup() override { return restartSucceeds; }

    bool installerProcessIsActive(const Snapshot&) override { return installerActive; }
    bool submittedRunnerIsLoaded(const shared::Uuid&) override { return runnerLoaded; }
    void removeSubmittedInstallerRunner(std::string_view transactionID) override {
        // Makes an owned string, because the view may refer to text that is gone by the time the
        // test looks.
        removedRunners.emplace_back(transactionID);
    }
    bool appRelaunchReadbackIsSatisfied() override { return relaunchSatisfied; }

    struct HealthFinalization {
        shared::Uuid transaction;
        InventoryLoad inventoryLoad;
        State failureState;
    };

    // A test can set this directly to start with a backup already in place.
    std::optional<shared::Uuid> backupTransaction;
    std::optional<std::string> backupFailure;
    bool backupRemovalFails = false;
    ValidatedBackup validated;
    // Left alone, these defaults describe a smooth recovery: steps succeed and no installer or
    // runner is active. A test changes just the answer it is about.
    bool rollbackSucceeds = true;
    bool healthSucceeds = true;
    bool restoreSucceeds = true;
    bool restartSucceeds = true;
    bool installerActive = false;
    bool runnerLoaded = false;
    bool relaunchSatisfied = true;

    // Each list keeps its own calls in order, but nothing records the order between different
    // kinds of call.
    std::vector<std::pair<shared::Uuid, MissingAppRepair>> preparedBackups;
    std::vector<shared::Uuid> rollbacks;
    std::vector<HealthFinalization> healthFinalizations;
    std::vector<std::map<std::string, bool>> restoredStates;
    std::vector<std::string> removedRunners;
    int backupRemovals = 0;
    int validatedRestores = 0;
};

}  // namespace quillmar::testing
