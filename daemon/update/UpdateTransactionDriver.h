#pragma once

#include "daemon/update/InstalledReleaseVerification.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "daemon/update/UpdateTransactionSteps.h"

namespace quillmar::update {

// The building blocks every driver of an open transaction works with: the installer runner
// job, a transaction the system Installer drives, and the recovery actor.
struct UpdateTransactionServices {
    const UpdateEnvironment& environment;
    const UpdateLocations& locations;
    UpdateInstallationGate& installationGate;
    UpdateInstallationStatusStore& installationStatus;
    UpdateTransactionOperations& operations;
    UpdateTransactionSteps& steps;
    InstalledReleaseVerification& verification;
};

// A driver's hold on those blocks, under the names its steps use.
class UpdateTransactionDriver {
protected:
    explicit UpdateTransactionDriver(const UpdateTransactionServices& services)
        : environment_(services.environment),
          locations_(services.locations),
          installationGate_(services.installationGate),
          installationStatus_(services.installationStatus),
          operations_(services.operations),
          steps_(services.steps),
          verification_(services.verification) {}

    const UpdateEnvironment& environment_;
    const UpdateLocations& locations_;
    UpdateInstallationGate& installationGate_;
    UpdateInstallationStatusStore& installationStatus_;
    UpdateTransactionOperations& operations_;
    UpdateTransactionSteps& steps_;
    InstalledReleaseVerification& verification_;
};

}  // namespace quillmar::update
