#pragma once

#include <filesystem>

#include "platform/core/ToolPaths.h"

namespace quillmar::recovery {

// Hands a verified, root-owned package to the system's installer and does not wait for it:
// the installer runs as its own process, started through the authorisation prompt with an
// argument list, and the user follows it there.
class RecoveryPackageOpener {
public:
    static constexpr const char* kInstaller = "/usr/sbin/installer";

    explicit RecoveryPackageOpener(platform::ToolPaths tools);

    // True when the installer has started.
    bool open(const std::filesystem::path& package) const;

private:
    platform::ToolPaths tools_;
};

}  // namespace quillmar::recovery
