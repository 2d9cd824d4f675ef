/*
 * Builds and owns the objects a real reinstall needs and hands out the service that drives them.
 * `Parts` wires them in one constructor: the process runner and the key go into the trust check,
 * the prompt into the stager, and both results into the service. They refer to one another, so the
 * order of the members sets what exists first and what goes last.
 */
#include "recovery/Core/RecoveryUpdateComposition.h"

#include "platform/core/PrivilegedUser.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/UpdateDownloadTransfer.h"

namespace quillmar::recovery {

// Members are built in the order declared here, whatever the order of the initialiser list, and
// destroyed in reverse. Each must stay below whatever its initialiser uses. The service comes last
// so that it goes first, while the references in its environment still hold.
struct RecoveryUpdateComposition::Parts {
    explicit Parts(const platform::HostRoot& root)
        : processes(platform::ToolPaths(root)),
          temporaryFolder(platform::ProcessEnvironment::current().temporaryFolder()),
          recoveryProcesses(processes, temporaryFolder),
          signedCode(root.resolve(platform::SignatureVerifier::publicKeyMacPath())),
          trust(recoveryProcesses, signedCode, temporaryFolder),
          prompt(processes, platform::ToolPaths(root)),
          stager({
              .root = root,
              .prompt = prompt,
              .signedCode = signedCode,
              .privilegedUser = platform::PrivilegedUser::forHost(root).user,
          }),
          system(platform::SystemVersionPlist::at(root)),
          service({
              .stagingFolder = root.resolve(RecoveryUpdateService::kStagingMacPath),
              .downloads = downloads,
              .system = system,
              .clock = platform::SystemClock::shared(),
              .trust = trust,
              .stager = stager,
              .stagingQueue = stagingQueue,
          }) {}

    platform::SystemProcessRunner processes;
    std::filesystem::path temporaryFolder;
    RecoveryProcessRunner recoveryProcesses;
    shared::SignedCode signedCode;
    RecoveryPackageTrust trust;
    platform::PkexecAdministratorPrompt prompt;
    RecoveryPackageStager stager;
    shared::UpdateDownloadTransfer::Factory downloads;
    platform::SystemVersionPlist system;
    // Joined after the service has dismissed a waiting prompt and before what staging uses goes.
    platform::SerialQueue stagingQueue{"com.quillmar.recovery.staging"};
    // Its destructor cancels a prompt that is still open, which lets the staging queue above
    // finish its work and be joined.
    RecoveryUpdateService service;
};

RecoveryUpdateComposition::RecoveryUpdateComposition(platform::HostRoot root) : parts_(std::make_unique<Parts>(root)) {}

RecoveryUpdateComposition::~RecoveryUpdateComposition() = default;

RecoveryUpdateService& RecoveryUpdateComposition::service() {
    return parts_->service;
}

}  // namespace quillmar::recovery
