/*
 * Starts the privileged helper through pkexec to install a package, without waiting for it. The
 * result tells only whether the process was spawned, not how the prompt or the installation ends.
 */
#include "recovery/RecoveryPackageOpener.h"

#include <utility>

#include "platform/core/ProcessSpawner.h"
#include "platform/security/PkexecAdministratorPrompt.h"
#include "recovery/Core/RecoveryHelper.h"

namespace quillmar::recovery {

// Keeps a reference to programs, which must outlive the opener.
RecoveryPackageOpener::RecoveryPackageOpener(platform::ToolPaths tools, const RecoveryRemovalScript& programs)
    : tools_(std::move(tools)), programs_(programs) {}

bool RecoveryPackageOpener::open(const std::filesystem::path& package) const {
    const auto helper = programs_.trustedProgram(RecoveryHelper::kProgram);
    if (!helper) return false;
    platform::SpawnRequest request;
    request.executable = tools_.resolve(platform::PkexecAdministratorPrompt::kPkexec).string();
    // The first argument is the program itself, by convention. No shell is involved, so a package
    // path with spaces stays one argument.
    request.arguments = {request.executable, tools_.resolve(*helper).string(), RecoveryHelper::kInstallPackage,
                         package.string()};
    request.group = platform::SpawnRequest::Group::ownSession;
    request.otherDescriptors = platform::SpawnRequest::OtherDescriptors::closed;
    // The installation belongs to the system from the start: quitting the recovery app does
    // not end it.
    request.orphaned = true;
    return platform::ProcessSpawner::spawn(request).ok();
}

}  // namespace quillmar::recovery
