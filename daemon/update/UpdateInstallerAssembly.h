#pragma once

#include <memory>

#include "daemon/update/InstalledReleaseVerification.h"
#include "daemon/update/RecoveryPackageStaging.h"
#include "daemon/update/UpdateAppRelaunch.h"
#include "daemon/update/UpdateBackup.h"
#include "daemon/update/UpdateDaemonHealth.h"
#include "daemon/update/UpdateEnvironment.h"
#include "daemon/update/UpdateInstallationGate.h"
#include "daemon/update/UpdateInstallationStatusStore.h"
#include "daemon/update/UpdateInstallerLaunch.h"
#include "daemon/update/UpdateInstallerRunner.h"
#include "daemon/update/UpdateInstallerSelfTests.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateManualTransaction.h"
#include "daemon/update/UpdatePackageValidator.h"
#include "daemon/update/UpdatePostInstall.h"
#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateRecovery.h"
#include "daemon/update/UpdateReleaseFloor.h"
#include "daemon/update/UpdateReleaseIdentity.h"
#include "daemon/update/UpdateRollback.h"
#include "daemon/update/UpdateRunnerJobs.h"
#include "daemon/update/UpdateStartupFence.h"
#include "daemon/update/UpdateToolRunner.h"
#include "daemon/update/UpdateTransactionOperations.h"
#include "daemon/update/UpdateTransactionReader.h"
#include "daemon/update/UpdateTransactionSteps.h"
#include "platform/core/DispatchQueue.h"
#include "shared/Trust/SignedCode.h"

namespace quillmar::update {

// The update installer's building blocks, built once over one environment and wired to each
// other: the stores they share (the installation gate and the status record), the checks,
// the transaction steps and the recovery. UpdateInstaller answers through them; a test builds
// them over a private host root and asks one of them directly.
class UpdateInstallerAssembly {
public:
    struct Options {
        // The backup, runner, rollback and relaunch steps that recovery, the runner job, the
        // post-install steps and the manual transaction call on; the installer's own when absent.
        std::unique_ptr<UpdateTransactionOperations> transactionOperations;
        // The serial queue of the installer launch's long work; its own when absent.
        std::shared_ptr<platform::DispatchQueue> launchQueue;
    };

    explicit UpdateInstallerAssembly(UpdateEnvironment environment, Options options = {});
    UpdateInstallerAssembly(const UpdateInstallerAssembly&) = delete;
    UpdateInstallerAssembly& operator=(const UpdateInstallerAssembly&) = delete;

    const UpdateEnvironment& environment() const { return environment_; }
    const UpdateLocations& locations() const { return locations_; }
    UpdateInstallationGate& installationGate() { return installationGate_; }
    UpdateInstallationStatusStore& installationStatus() { return installationStatus_; }

    const UpdateToolRunner& tools() const { return tools_; }
    const UpdateReleaseIdentity& identity() const { return identity_; }
    const UpdateProcessProbes& probes() const { return probes_; }
    const UpdateDaemonHealth& health() const { return health_; }
    UpdateReleaseFloor& releaseFloor() { return releaseFloor_; }
    const UpdatePackageValidator& packages() const { return packages_; }
    const RecoveryPackageStaging& recoveryPackages() const { return recoveryPackages_; }
    UpdateBackup& backup() { return backup_; }
    UpdateRollback& rollback() { return rollback_; }
    const UpdateRunnerJobs& runnerJobs() const { return runnerJobs_; }
    UpdateAppRelaunch& relaunch() { return relaunch_; }
    UpdateInstallerLaunch& launch() { return launch_; }
    InstalledReleaseVerification& verification() { return verification_; }
    UpdatePostInstall& postInstall() { return postInstall_; }
    UpdateManualTransaction& manualTransaction() { return manualTransaction_; }
    UpdateInstallerRunner& runner() { return runner_; }
    const UpdateStartupFence& fence() const { return fence_; }
    UpdateRecovery& recovery() { return recovery_; }
    const UpdateInstallerSelfTests& selfTests() const { return selfTests_; }

private:
    // What the transaction's drivers share; called once those blocks are built.
    UpdateTransactionServices transactionServices();

    // Declared in the order they are built: each refers only to those above it.
    UpdateEnvironment environment_;
    UpdateLocations locations_;
    shared::SignedCode signedCode_;
    UpdateInstallationGate installationGate_;
    UpdateInstallationStatusStore installationStatus_;
    UpdateToolRunner tools_;
    UpdateReleaseIdentity identity_;
    UpdateProcessProbes probes_;
    UpdateDaemonHealth health_;
    UpdateReleaseFloor releaseFloor_;
    UpdatePackageValidator packages_;
    RecoveryPackageStaging recoveryPackages_;
    UpdateBackup backup_;
    UpdateRollback rollback_;
    UpdateRunnerJobs runnerJobs_;
    UpdateAppRelaunch relaunch_;
    UpdateInstallerLaunch launch_;
    std::unique_ptr<UpdateTransactionOperations> transactionOperations_;
    UpdateTransactionReader transactions_;
    UpdateTransactionSteps steps_;
    InstalledReleaseVerification verification_;
    UpdatePostInstall postInstall_;
    UpdateManualTransaction manualTransaction_;
    UpdateInstallerRunner runner_;
    UpdateStartupFence fence_;
    UpdateRecovery recovery_;
    UpdateInstallerSelfTests selfTests_;
};

}  // namespace quillmar::update
