#include "recovery/RecoveryPackageOpener.h"

#include <utility>

#include "platform/core/ProcessSpawner.h"
#include "platform/security/PkexecAdministratorPrompt.h"

namespace quillmar::recovery {

RecoveryPackageOpener::RecoveryPackageOpener(platform::ToolPaths tools) : tools_(std::move(tools)) {}

bool RecoveryPackageOpener::open(const std::filesystem::path& package) const {
    platform::SpawnRequest request;
    request.executable = tools_.resolve(platform::PkexecAdministratorPrompt::kPkexec).string();
    request.arguments = {
        request.executable, tools_.resolve(kInstaller).string(), "-pkg", package.string(), "-target", "/"};
    request.group = platform::SpawnRequest::Group::ownSession;
    request.otherDescriptors = platform::SpawnRequest::OtherDescriptors::closed;
    // The installation belongs to the system from the start: quitting the recovery app does
    // not end it.
    request.orphaned = true;
    return platform::ProcessSpawner::spawn(request).ok();
}

}  // namespace quillmar::recovery
