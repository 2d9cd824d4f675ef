#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/core/HostRoot.h"
#include "platform/core/ToolPaths.h"
#include "platform/launchd/JobSupervisor.h"
#include "platform/launchd/LaunchJobStore.h"
#include "platform/launchd/Launchd.h"

namespace quillmar::platform {

// launchd under a private host root: each loaded job that has something to run is kept by a
// supervisor process of its own (JobSupervisor: the launchctl stand-in started with
// `kSuperviseArgument`), detached from whoever loaded it (its own session, standard streams on
// /dev/null, nothing inherited), which honours "RunAtLoad", "KeepAlive" and "StartInterval".
// A job's arguments therefore show in no process but the job's. Jobs and their state are files
// below the host root (LaunchJobStore).
class DetachedLaunchd final : public Launchd {
public:
    static constexpr const char* kStateFolder = LaunchJobStore::kStateFolder;
    static constexpr const char* kLogFolder = LaunchJobStore::kLogFolder;

    static constexpr std::string_view kSuperviseArgument = "--supervise-job";
    static constexpr std::string_view kStartNow = "now";
    static constexpr std::string_view kStartWhenDue = "when-due";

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

    std::filesystem::path stateFile(const std::string& label) const { return store_.stateFile(label); }
    std::filesystem::path logFile(const std::string& label) const { return store_.logFile(label); }
    // A Mac path below the host root; a path already below it is kept as it is.
    std::filesystem::path resolve(const std::string& path) const { return store_.resolve(path); }

    // The supervisor's work (see JobSupervisor::run). Returns its exit status.
    int supervise(const std::string& label, int reportFd, JobSupervisor::FirstStart first);

private:
    LaunchdResult load(const LaunchJob& job);
    LaunchdResult startSupervisor(const std::string& label, JobSupervisor::FirstStart first);
    LaunchdResult startAgain(const std::string& label, const LaunchJobState& before);
    bool isAlive(pid_t pid, std::uint64_t startTime) const;
    bool stop(const LaunchJobState& state, std::chrono::milliseconds grace) const;

    HostRoot root_;
    ToolPaths tools_;
    std::filesystem::path supervisor_;
    LaunchJobStore store_;
};

}  // namespace quillmar::platform
