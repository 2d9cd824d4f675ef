/*
 * Walks the candidate paths in order and spawns the first usable one; the result tells whether one
 * was found.
 */
#include "Quillmar/Dashboard/DesktopActivityMonitorLauncher.h"

#include <unistd.h>

#include <system_error>

namespace quillmar::dashboard {

std::vector<std::filesystem::path> DesktopActivityMonitorLauncher::standardCandidates() {
    return {"/usr/bin/gnome-system-monitor", "/usr/bin/plasma-systemmonitor", "/usr/bin/ksysguard",
            "/usr/bin/mate-system-monitor",  "/usr/bin/xfce4-taskmanager",    "/usr/bin/lxtask"};
}

bool DesktopActivityMonitorLauncher::openActivityMonitor() {
    for (const auto& candidate : candidates_) {
        std::error_code error;
        // The error_code overload keeps an unreadable path from throwing. The file test is needed
        // beside X_OK, which directories usually pass too.
        if (!std::filesystem::is_regular_file(candidate, error) || ::access(candidate.c_str(), X_OK) != 0) continue;
        platform::SpawnRequest request;
        request.executable = candidate.string();
        // By convention the first argument is the program's own name.
        request.arguments = {candidate.filename().string()};
        request.group = platform::SpawnRequest::Group::ownSession;
        request.otherDescriptors = platform::SpawnRequest::OtherDescriptors::closed;
        request.orphaned = true;
        // Like opening an application: whether it came up is the desktop's business.
        static_cast<void>(spawn_(request));
        return true;
    }
    return false;
}

}  // namespace quillmar::dashboard
