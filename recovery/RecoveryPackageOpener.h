#pragma once

#include <filesystem>

#include "platform/core/ToolPaths.h"
#include "recovery/RecoveryRemovalScript.h"

namespace quillmar::recovery {

// Hands a verified, root-owned package to the system's installer and does not wait for it:
// the privileged helper, started through the authorisation prompt with an argument list, runs
// the installer on that staged copy (and on nothing else), as its own process, and the user
// follows it there.
class RecoveryPackageOpener {
public:
    // `programs` decides whether root may run the privileged helper.
    RecoveryPackageOpener(platform::ToolPaths tools, const RecoveryRemovalScript& programs);

    // True when the installation has started.
    bool open(const std::filesystem::path& package) const;

private:
    platform::ToolPaths tools_;
    const RecoveryRemovalScript& programs_;
};

}  // namespace quillmar::recovery
