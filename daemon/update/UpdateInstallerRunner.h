#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/update/InstalledReleaseVerification.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "daemon/update/UpdateTransactionSteps.h"

namespace quillmar::update {

// The body of the runner job ("--update-installer-runner"): runs the system installer for the
// open transaction under its time limit, independent of the daemon it replaces, then
// completes or rolls back and records the outcome. A runner started again for a transaction
// that was already claimed picks it up where the record stands.
class UpdateInstallerRunner {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;

    UpdateInstallerRunner(const UpdateEnvironment& environment, const UpdateLocations& locations,
                          UpdateInstallationGate& installationGate, UpdateInstallationStatusStore& installationStatus,
                          UpdateTransactionOperations& operations, UpdateTransactionSteps& steps,
                          InstalledReleaseVerification& verification, const UpdateReleaseFloor& releaseFloor);

    // 0 when the installation completed (or is left to its post-install steps), 1 rolled
    // back, 2 refused or failed, or the installer's own non-zero status.
    std::int32_t runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                         std::string_view logPath);

private:
    std::int32_t resumeClaimedRunner(const Snapshot& snapshot);
    std::int32_t completeVerifiedInstallation(const Snapshot& snapshot);
    std::int32_t finalizeFailedInstallation(const Snapshot& snapshot);
    void recordState(UpdateInstallationStatusStore::State state, const Snapshot& snapshot);

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
    UpdateTransactionOperations& operations_;
    UpdateTransactionSteps& steps_;
    InstalledReleaseVerification& verification_;
    const UpdateReleaseFloor& releaseFloor_;
};

}  // namespace quillmar::update
