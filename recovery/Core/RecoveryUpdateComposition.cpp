#include "recovery/Core/RecoveryUpdateComposition.h"

#include "platform/core/PrivilegedUser.h"
#include "platform/core/ProcessRunner.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/sysinfo/OperatingSystemVersion.h"
#include "shared/Update/UpdateDownloadTransfer.h"

namespace quillmar::recovery {

struct RecoveryUpdateComposition::Parts {
    Parts(platform::DispatchQueue& mainQueue, const platform::HostRoot& root)
        : processes(platform::ToolPaths(root)),
          recoveryProcesses(processes, std::filesystem::temp_directory_path()),
          signedCode(platform::SignatureVerifier::defaultPublicKeyPath()),
          trust(recoveryProcesses, signedCode, std::filesystem::temp_directory_path()),
          prompt(processes, platform::ToolPaths(root)),
          stager({
              .root = root,
              .tools = platform::ToolPaths(root),
              .prompt = prompt,
              .signedCode = signedCode,
              .privilegedUser = platform::PrivilegedUser::forHost(root).user,
              .privilegedGroup = platform::PrivilegedUser::forHost(root).group,
          }),
          system(platform::SystemVersionPlist::at(root)),
          service({
              .stagingFolder = root.resolve(RecoveryUpdateService::kStagingMacPath),
              .downloads = downloads,
              .system = system,
              .clock = platform::SystemClock::shared(),
              .trust = trust,
              .stager = stager,
              .mainQueue = mainQueue,
          }) {}

    platform::SystemProcessRunner processes;
    RecoveryProcessRunner recoveryProcesses;
    shared::SignedCode signedCode;
    RecoveryPackageTrust trust;
    platform::PkexecAdministratorPrompt prompt;
    RecoveryPackageStager stager;
    shared::UpdateDownloadTransfer::Factory downloads;
    platform::SystemVersionPlist system;
    RecoveryUpdateService service;
};

RecoveryUpdateComposition::RecoveryUpdateComposition(platform::DispatchQueue& mainQueue, platform::HostRoot root)
    : parts_(std::make_unique<Parts>(mainQueue, root)) {}

RecoveryUpdateComposition::~RecoveryUpdateComposition() = default;

RecoveryUpdateService& RecoveryUpdateComposition::service() {
    return parts_->service;
}

}  // namespace quillmar::recovery
