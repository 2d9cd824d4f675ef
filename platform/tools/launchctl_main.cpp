// The `launchctl` stand-in, installed as "/bin/launchctl" below the host root: systemctl's
// front end at the host root "/" of a systemd machine, our own supervisors elsewhere. Started
// with DetachedLaunchd's supervise argument it is the supervisor of one job instead.
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchdForHost.h"
#include "platform/launchd/SystemdLaunchd.h"
#include "platform/tools/LaunchctlTool.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (argc == 6 && argv[1] == DetachedLaunchd::kSuperviseArgument) {
        int reportFd = -1;
        std::string_view text = argv[4];
        std::from_chars(text.data(), text.data() + text.size(), reportFd);
        const auto first =
            argv[5] == DetachedLaunchd::kStartNow ? JobSupervisor::FirstStart::now : JobSupervisor::FirstStart::whenDue;
        DetachedLaunchd launchd(HostRoot(argv[2]), self);
        return launchd.supervise(argv[3], reportFd, first);
    }
    auto launchd = launchdForHost(HostRoot::fromEnvironment(), self, SystemdLaunchd::systemdIsRunning());
    return LaunchctlTool::run({argv + 1, argv + argc}, std::cout, std::cerr, *launchd, ::getppid());
}
