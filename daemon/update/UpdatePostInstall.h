#pragma once

#include <string_view>

#include "daemon/update/InstalledReleaseVerification.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "daemon/update/UpdateTransactionSteps.h"

namespace quillmar::update {

// The package's post-install switches: the new daemon may be started once the payload
// verified ("postinstall_bootstrap_authorized"), and it started healthy ("postinstall_verified").
// Each answers an exit status: 0 recorded, 2 refused or failed.
class UpdatePostInstall {
public:
    UpdatePostInstall(UpdateTransactionSteps& steps, InstalledReleaseVerification& verification,
                      UpdateInstallationStatusStore& installationStatus, UpdateTransactionOperations& operations);

    int authorizePostinstallDaemonBootstrap(std::string_view transactionID);
    int markPostinstallVerified(std::string_view transactionID);

private:
    UpdateTransactionSteps& steps_;
    InstalledReleaseVerification& verification_;
    UpdateInstallationStatusStore& installationStatus_;
    UpdateTransactionOperations& operations_;
};

}  // namespace quillmar::update
