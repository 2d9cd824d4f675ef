#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/launchd/LaunchJobStore.h"
#include "platform/launchd/Launchd.h"
#include "platform/launchd/SystemdUnits.h"

namespace quillmar::platform {

// launchd at the host root "/" on a machine that systemd runs: each job becomes the units
// SystemdUnits makes of it, and launchctl's requests become systemctl's:
//   bootstrap  units written to the unit folder, enabled (RunAtLoad, KeepAlive, the interval's
//              timer) and started now
//   submit     units in the runtime folder (gone at the next boot), started now
//   bootout    stopped and disabled, units removed (a job removing itself is not stopped)
//   kickstart  "start", or "restart" with -k
//   print      "show": the job's description from the store, its run from systemd
// Every systemctl run goes through the process runner it is given.
struct SystemdUnitFolders {
    std::filesystem::path units{"/etc/systemd/system"};
    std::filesystem::path runtimeUnits{"/run/systemd/system"};
};

class SystemdLaunchd final : public Launchd {
public:
    using Folders = SystemdUnitFolders;
    static constexpr const char* kSystemctl = "/usr/bin/systemctl";

    SystemdLaunchd(HostRoot root, std::shared_ptr<ProcessRunner> runner, Folders folders = Folders());

    // Whether systemd is this machine's init (its runtime folder exists).
    static bool systemdIsRunning();

    LaunchdResult submit(const LaunchJob& job) override;
    LaunchdResult bootstrap(const std::filesystem::path& definition) override;
    LaunchdResult remove(const std::string& label, std::optional<pid_t> requester = std::nullopt) override;
    LaunchdResult bootout(const std::filesystem::path& definition,
                          std::optional<pid_t> requester = std::nullopt) override;
    LaunchdResult kickstart(const std::string& label, bool killRunning) override;
    std::optional<LaunchJobState> state(const std::string& label) override;
    std::vector<LaunchJobState> list() override;

private:
    enum class Lifetime { untilUnloaded, untilReboot };

    LaunchdResult load(const LaunchJob& job, Lifetime lifetime);
    std::optional<std::filesystem::path> unitFolderOf(const std::string& label) const;
    ProcessResult systemctl(std::vector<std::string> arguments) const;
    LaunchdResult checked(const ProcessResult& result, const std::string& what) const;
    void removeUnits(const std::string& label, const std::filesystem::path& folder) const;

    HostRoot root_;
    std::shared_ptr<ProcessRunner> runner_;
    Folders folders_;
    LaunchJobStore store_;
};

}  // namespace quillmar::platform
