#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/update/UpdateBackup.h"
#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateDaemonHealth.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateToolRunner.h"

namespace quillmar::update {

// Puts the backed-up release back in place, restarts it and proves it healthy and vanilla
// before the transaction is called rolled back.
class UpdateRollback {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;
    using State = UpdateInstallationStatusStore::State;

    UpdateRollback(const UpdateEnvironment& environment, const UpdateLocations& locations,
                   const UpdateToolRunner& tools, const UpdateReleaseIdentity& identity,
                   const UpdateDaemonHealth& health, const UpdateProcessProbes& probes, const UpdateBackup& backup,
                   UpdateInstallationGate& installationGate, UpdateInstallationStatusStore& installationStatus);

    // Restores every component to its backed-up state (present ones copied back, absent ones
    // removed), all or nothing, and flushes the folders that hold them.
    bool restoreBackup(const std::map<std::string, bool>& componentState) const;
    bool restoredComponentsMatch(const UpdateBackupInventory& inventory) const;
    bool restoredPriorReleaseIsTrusted(const UpdateBackupInventory& inventory) const;
    bool restartRestoredInstallationAndVerify(const UpdateBackupInventory& inventory) const;
    // Restarts and verifies the restored release: "rolled_back" and the transaction closed
    // when it holds, else `failureState` and the daemon's job unloaded. Without an inventory
    // the transaction's own is loaded.
    bool finalizePendingRollbackHealth(const Snapshot& snapshot, const std::optional<UpdateBackupInventory>& inventory,
                                       State failureState);
    bool performRollbackAndVerify(const Snapshot& snapshot);
    // The "--update-rollback" switch: 0 rolled back, 3 a repair that needs manual recovery, 2 otherwise.
    int runRollbackTransaction(std::string_view transactionID);

private:
    void recordState(State state, const Snapshot& snapshot, std::string_view when);

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdateToolRunner& tools_;
    const UpdateReleaseIdentity& identity_;
    const UpdateDaemonHealth& health_;
    const UpdateProcessProbes& probes_;
    const UpdateBackup& backup_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
};

}  // namespace quillmar::update
