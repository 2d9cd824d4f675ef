#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/core/HostRoot.h"
#include "platform/core/ToolPaths.h"
#include "platform/launchd/Launchd.h"

namespace quillmar::platform {

// launchd on Linux: each job runs as a detached process (its own session and process group,
// stdin on /dev/null, stdout and stderr appended to the job's paths) watched by a small
// supervisor process that records its exit. Both outlive the submitter and depend on nothing
// of it. The supervisor is a program of its own (the launchctl stand-in started with
// `kSuperviseArgument`), so a job's arguments never show in any process but the job's.
// Loaded jobs are files below the host root:
//   /private/var/db/quillmar-launchd/<label>.plist   the job and its state (pid + start time)
//   /private/var/log/quillmar-launchd/<label>.log    launchd's own notes on the job
class DetachedLaunchd final : public Launchd {
public:
    static constexpr const char* kStateFolder = "/private/var/db/quillmar-launchd";
    static constexpr const char* kLogFolder = "/private/var/log/quillmar-launchd";

    static constexpr std::string_view kSuperviseArgument = "--supervise-job";

    // `supervisor`: the program that answers `kSuperviseArgument` (the launchctl stand-in).
    DetachedLaunchd(HostRoot root, std::filesystem::path supervisor);
    DetachedLaunchd(HostRoot root, ToolPaths tools, std::filesystem::path supervisor);

    LaunchdResult submit(const LaunchJob& job) override;
    LaunchdResult bootstrap(const std::filesystem::path& definition) override;
    LaunchdResult remove(const std::string& label, std::optional<pid_t> requester = std::nullopt) override;
    LaunchdResult bootout(const std::filesystem::path& definition,
                          std::optional<pid_t> requester = std::nullopt) override;
    LaunchdResult kickstart(const std::string& label, bool killRunning) override;
    std::optional<LaunchJobState> state(const std::string& label) override;
    std::vector<LaunchJobState> list() override;

    std::filesystem::path stateFile(const std::string& label) const;
    std::filesystem::path logFile(const std::string& label) const;
    // A Mac path below the host root; a path already below it is kept as it is.
    std::filesystem::path resolve(const std::string& path) const;

    // The supervisor's work: starts the loaded job, reports "P<pid>" or "E<reason>" on
    // `reportFd`, then waits for the job and records how it ended. Returns its exit status.
    int supervise(const std::string& label, int reportFd);

private:
    LaunchdResult start(const LaunchJob& job);
    bool isAlive(const LaunchJobState& state) const;
    bool stop(const LaunchJobState& state, std::chrono::milliseconds grace) const;

    HostRoot root_;
    ToolPaths tools_;
    std::filesystem::path supervisor_;
};

}  // namespace quillmar::platform
