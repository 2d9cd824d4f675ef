/*
 * Picks the launchd implementation for a host root.
 */
#include "platform/launchd/LaunchdForHost.h"

#include "platform/core/ProcessRunner.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/SystemdLaunchd.h"

namespace quillmar::platform {

std::unique_ptr<Launchd> launchdForHost(const HostRoot& root, const std::filesystem::path& supervisor,
                                        bool systemdIsRunning) {
    // Both conditions are needed: systemd's units act on the whole machine, so jobs of a private
    // root go to supervisors even where systemd runs.
    if (root.root() == "/" && systemdIsRunning)
        return std::make_unique<SystemdLaunchd>(root, std::make_shared<SystemProcessRunner>(ToolPaths(root)));
    return std::make_unique<DetachedLaunchd>(root, supervisor);
}

}  // namespace quillmar::platform
