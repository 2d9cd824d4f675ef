#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateTransactionDriver.h"

namespace quillmar::update {

// The body of the runner job ("--update-installer-runner"): runs the system installer for the
// open transaction under its time limit, independent of the daemon it replaces, then
// completes or rolls back and records the outcome. A runner started again for a transaction
// that was already claimed picks it up where the record stands.
class UpdateInstallerRunner : private UpdateTransactionDriver {
public:
    using Snapshot = UpdateInstallationGate::Snapshot;

    UpdateInstallerRunner(const UpdateTransactionServices& services, const UpdateReleaseFloor& releaseFloor);

    // 0 when the installation completed (or is left to its post-install steps), 1 rolled
    // back, 2 refused or failed, or the installer's own non-zero status.
    std::int32_t runInstallerTransaction(std::string_view transactionID, std::string_view packagePath,
                                         std::string_view logPath);

private:
    std::int32_t resumeClaimedRunner(const Snapshot& snapshot);
    std::int32_t completeVerifiedInstallation(const Snapshot& snapshot);
    std::int32_t finalizeFailedInstallation(const Snapshot& snapshot);
    void recordState(UpdateInstallationStatusStore::State state, const Snapshot& snapshot);

    const UpdateReleaseFloor& releaseFloor_;
};

}  // namespace quillmar::update
