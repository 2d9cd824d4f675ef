/*
 * Moves the status record through two post-install steps: installing to
 * postinstallBootstrapAuthorized, then to postinstallVerified. Both calls demand a marker, a
 * record of the same transaction in the preceding state, and a backup inventory, so neither step
 * can be skipped.
 */
#include "daemon/update/UpdatePostInstall.h"

#include <optional>

namespace quillmar::update {
namespace {

using State = UpdateInstallationStatusStore::State;

}  // namespace

UpdatePostInstall::UpdatePostInstall(UpdateTransactionSteps& steps, InstalledReleaseVerification& verification,
                                     UpdateInstallationStatusStore& installationStatus,
                                     UpdateTransactionOperations& operations)
    : steps_(steps), verification_(verification), installationStatus_(installationStatus), operations_(operations) {}

int UpdatePostInstall::authorizePostinstallDaemonBootstrap(std::string_view transactionID) {
    auto marker = steps_.markerForPrivilegedStep(transactionID, std::nullopt);
    if (!marker) return 2;
    auto record = installationStatus_.read();
    // Once the record has left "installing", a repeated call is refused here with 2.
    if (!record || record->transactionID != marker->transactionID || record->state != State::installing) return 2;
    if (!operations_.hasBackupInventory(marker->transactionID)) return 2;
    // The payload is verified last and before the state is recorded, so a recorded authorization
    // implies a payload that passed.
    if (!verification_.verifyInstalledPayloadBeforeDaemon(*marker)) return 2;
    return steps_.recordStepState(State::postinstallBootstrapAuthorized, *marker);
}

int UpdatePostInstall::markPostinstallVerified(std::string_view transactionID) {
    auto record = installationStatus_.read();
    auto marker = steps_.markerForPrivilegedStep(transactionID, std::nullopt);
    if (!marker) return 2;
    if (!record || record->transactionID != marker->transactionID ||
        record->state != State::postinstallBootstrapAuthorized)
        return 2;
    // Without a backup inventory the step is refused, even when the state matches.
    if (!operations_.hasBackupInventory(marker->transactionID)) return 2;
    return steps_.recordStepState(State::postinstallVerified, *marker);
}

}  // namespace quillmar::update
