#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/LaunchJobState.h"

namespace quillmar::platform {

// What a launchctl call answers: 0 on success, else launchctl's own error numbers
// (113 "Could not find service", 37 "Operation already in progress", 5 input/output error,
// 22 invalid argument) and a message.
struct LaunchdResult {
    int code = 0;
    std::string message;
    bool ok() const { return code == 0; }
};

// The system domain of launchd: jobs that run detached from whoever submitted them.
class Launchd {
public:
    static constexpr int kNotFound = 113;
    static constexpr int kAlreadyLoaded = 37;
    static constexpr int kFailed = 5;
    static constexpr int kInvalid = 22;

    // The answer for a label no job carries, worded as launchctl words it.
    static LaunchdResult notFound(const std::string& label) {
        return {kNotFound, "Could not find service \"" + label + "\" in domain for system"};
    }

    virtual ~Launchd() = default;

    // Loads the job and starts it at once ("launchctl submit").
    virtual LaunchdResult submit(const LaunchJob& job) = 0;
    // Loads and starts the job a definition file describes ("launchctl bootstrap system <plist>").
    virtual LaunchdResult bootstrap(const std::filesystem::path& definition) = 0;
    // Stops a running job (SIGTERM) and unloads it ("launchctl bootout system/<label>"). A job
    // that removes itself (`requester` is its own pid) is unloaded without being signalled.
    virtual LaunchdResult remove(const std::string& label, std::optional<pid_t> requester = std::nullopt) = 0;
    // The same for the job a definition file describes ("launchctl bootout system <plist>").
    virtual LaunchdResult bootout(const std::filesystem::path& definition,
                                  std::optional<pid_t> requester = std::nullopt) = 0;
    // Starts a loaded job again; with `killRunning` a running one is stopped first.
    virtual LaunchdResult kickstart(const std::string& label, bool killRunning) = 0;
    // The loaded job's state ("launchctl print system/<label>"); absent when not loaded.
    virtual std::optional<LaunchJobState> state(const std::string& label) = 0;
    virtual std::vector<LaunchJobState> list() = 0;

protected:
    // The states of the jobs loaded under `labels`, in their order; a label whose job is no
    // longer loaded is left out.
    std::vector<LaunchJobState> statesOf(const std::vector<std::string>& labels) {
        std::vector<LaunchJobState> jobs;
        for (const auto& label : labels) {
            if (auto job = state(label)) jobs.push_back(std::move(*job));
        }
        return jobs;
    }
};

}  // namespace quillmar::platform
