#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/update/PriorRelease.h"
#include "daemon/update/UpdateBackupComponent.h"
#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateToolRunner.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "shared/Uuid/Uuid.h"

namespace quillmar::update {

// The rollback backup ("UpdateBackup"): a copy of every installed component, sealed with the
// digest of each copy and the trusted release the copies make up, taken before an update
// touches anything.
class UpdateBackup {
public:
    using MissingAppRepair = UpdateTransactionOperations::MissingAppRepair;

    UpdateBackup(const UpdateEnvironment& environment, const UpdateLocations& locations, const UpdateToolRunner& tools,
                 const UpdateReleaseIdentity& identity, const UpdateReleaseFloor& releaseFloor,
                 UpdateInstallationGate& installationGate);

    static const std::vector<UpdateBackupComponent>& backupComponents();
    // A digest of a file or folder tree: names, modes, owners, link targets and bytes.
    static std::string componentDigest(const std::filesystem::path& location);
    // The seal's schema and the baselines it names agree (a repair seal has the app absent).
    static bool backupBaselineShapeIsValid(const UpdateBackupInventory& inventory);

    // Replaces any old backup with a sealed copy of the installation; throws
    // UpdateInstallerError (or UpdateFileError) and leaves no backup when it cannot.
    void prepareUpdateBackup(const shared::Uuid& transactionID, MissingAppRepair missingApp);
    // The installed release as a rollback baseline; nothing when nothing is installed, a
    // throw when it is not whole and trusted.
    std::optional<PriorRelease> trustedPriorReleaseForBackup() const;
    std::optional<PriorRelease> trustedPriorReleaseInBackup() const;
    // The baseline of a manual transaction that repairs a missing app: the signed remaining
    // release, checked against the receipt, the recovery actor and the release floor.
    PriorRelease trustedMissingAppRepairBaseline(const shared::Uuid& transactionID);

    // The folder is trusted only when it is a real folder (no link), owned by the privileged
    // user, and nobody else can write it: what it holds is restored as root. Every reader asks
    // this before it trusts anything inside.
    bool backupFolderIsTrusted() const;
    // The seal, when the folder is trusted and every copy still matches its digest, whichever
    // transaction it names.
    std::optional<UpdateBackupInventory> loadValidatedBackupInventory() const;
    std::optional<UpdateBackupInventory> loadBackupInventory(const shared::Uuid& transactionID) const;
    // Throws UpdateFileError when the folder could not be removed for good.
    void removeBackupDurably() const;

private:
    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    const UpdateToolRunner& tools_;
    const UpdateReleaseIdentity& identity_;
    const UpdateReleaseFloor& releaseFloor_;
    UpdateInstallationGate& installationGate_;
};

}  // namespace quillmar::update
