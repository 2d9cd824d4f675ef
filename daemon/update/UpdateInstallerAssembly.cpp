/*
 * Builds the installer's blocks in one pass, each handed the blocks it works with. The environment
 * comes first because the locations, the signature check and the stores take their paths and IDs
 * from it. Options can replace two parts, the transaction operations and the launch queue; the
 * rest is built here. The blocks that drive a transaction receive their common set through
 * transactionServices().
 */
#include "daemon/update/UpdateInstallerAssembly.h"

#include <utility>

#include "daemon/update/InstallerTransactionOperations.h"

namespace quillmar::update {
namespace {

// A given implementation wins and the four blocks are then left unused by it; otherwise the
// installer's own is built over them. The constructor dereferences the result, so it must not be
// null.
std::unique_ptr<UpdateTransactionOperations> ownOrGiven(std::unique_ptr<UpdateTransactionOperations> given,
                                                        UpdateBackup& backup, UpdateRollback& rollback,
                                                        const UpdateRunnerJobs& runnerJobs,
                                                        const UpdateAppRelaunch& relaunch) {
    if (given) return given;
    return std::make_unique<InstallerTransactionOperations>(backup, rollback, runnerJobs, relaunch);
}

}  // namespace

// C++ initialises members in the order the class declares them, whatever the order of this list.
// Moving a declaration in the header can therefore hand a block one that is not yet built; keep
// both orders the same.
UpdateInstallerAssembly::UpdateInstallerAssembly(UpdateEnvironment environment, Options options)
    : environment_(std::move(environment)),
      locations_(environment_.root),
      signedCode_(environment_.publisherKeyPath),
      installationGate_(locations_.updateTransactionMarker, environment_.privilegedUID, environment_.processID),
      installationStatus_(locations_.updateStatusURL, environment_.privilegedUID, environment_.sharedReadGID),
      tools_(environment_),
      identity_(environment_, locations_, signedCode_, tools_),
      probes_(environment_, locations_, tools_, identity_),
      health_(environment_, locations_, tools_),
      releaseFloor_(environment_, locations_, tools_, identity_, health_, installationStatus_),
      packages_(environment_, locations_, signedCode_, tools_, identity_),
      recoveryPackages_(environment_, locations_, packages_, identity_, releaseFloor_),
      backup_(environment_, locations_, tools_, identity_, releaseFloor_, installationGate_),
      rollback_(environment_, locations_, tools_, identity_, health_, probes_, backup_, installationGate_,
                installationStatus_),
      runnerJobs_(environment_, tools_, probes_),
      relaunch_(environment_, tools_, installationGate_, installationStatus_),
      launch_(environment_, locations_, packages_, identity_, probes_, backup_, runnerJobs_, installationGate_,
              installationStatus_, std::move(options.launchQueue)),
      transactionOperations_(
          ownOrGiven(std::move(options.transactionOperations), backup_, rollback_, runnerJobs_, relaunch_)),
      transactions_(environment_, installationGate_, installationStatus_),
      steps_(environment_, installationGate_, installationStatus_, *transactionOperations_, probes_, releaseFloor_),
      verification_(locations_, identity_, probes_, health_, *transactionOperations_),
      postInstall_(steps_, verification_, installationStatus_, *transactionOperations_),
      manualTransaction_(transactionServices()),
      runner_(transactionServices(), releaseFloor_),
      fence_(transactions_, probes_),
      recovery_(transactionServices(), tools_, transactions_, probes_, releaseFloor_),
      selfTests_(environment_, tools_, rollback_) {}

// Called from the constructor's own initialiser list, first for the manual transaction. The
// operations, steps and verification must exist by then, since the operations pointer is
// dereferenced here.
UpdateTransactionServices UpdateInstallerAssembly::transactionServices() {
    return {.environment = environment_,
            .locations = locations_,
            .installationGate = installationGate_,
            .installationStatus = installationStatus_,
            .operations = *transactionOperations_,
            .steps = steps_,
            .verification = verification_};
}

}  // namespace quillmar::update
