#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/HostRoot.h"
#include "platform/core/ToolPaths.h"
#include "platform/launchd/LaunchJobStore.h"

namespace quillmar::platform {

// The process that runs one loaded job the way its description says, for as long as the job
// stays loaded: at once when asked to, again whenever it ends when it is kept alive (after
// RestartThrottle's pause), every StartInterval seconds when it has one, and whenever a
// kickstart asks (SIGUSR1). An unload (SIGTERM) ends the schedule; a run still going is then
// waited for, so that it is reaped, and the supervisor ends with it. It records each start and
// each end in the job's state, only while that state is still the one it supervises.
// Whatever a run leaves behind ends with it, as a service manager ends what remains of a
// service: the processes the job started that outlive it (detached or not) come to the
// supervisor and are ended once the job has, except the supervisors of other jobs that the job
// loaded, which belong to those jobs.
class JobSupervisor {
public:
    enum class FirstStart { now, whenDue };

    // The name a supervisor process runs under (its first argument).
    static constexpr std::string_view kProcessName = "launchd-supervisor";
    // How long what a run left behind has, after SIGTERM, before it is killed.
    static constexpr std::chrono::milliseconds kLeftoverGrace{2000};

    JobSupervisor(HostRoot root, ToolPaths tools, std::string label);

    // Reports on `reportFd`, then closes it: "P<pid>" once the job runs (FirstStart::now), "L"
    // once it waits for its schedule, "E<reason>" when it cannot take the job or start it.
    // Returns the process's exit status.
    int run(int reportFd, FirstStart first);

private:
    using Clock = std::chrono::steady_clock;

    bool claim(std::string& error);
    void release();
    bool stillMine() const;
    bool mine(const LaunchJobState& state) const;
    // The reason when the job could not be started; the attempt is recorded either way.
    std::optional<std::string> startJob();
    std::optional<std::string> spawnJob(pid_t& pid);
    void jobEnded(int waitStatus);
    // Ends what the run that just ended left behind.
    void endLeftovers();
    void reapEndedJob();
    void scheduleRestart(Clock::duration lasted);
    void runSchedule();

    HostRoot root_;
    ToolPaths tools_;
    std::string label_;
    LaunchJobStore store_;
    pid_t self_ = 0;
    std::uint64_t selfStartTime_ = 0;
    LaunchJob job_;

    pid_t child_ = -1;
    std::uint64_t childStartTime_ = 0;
    Clock::time_point childStarted_{};
    int shortRunsInARow_ = 0;
    std::optional<Clock::time_point> restartAt_;
    std::optional<Clock::time_point> nextIntervalAt_;
    bool unloading_ = false;
};

}  // namespace quillmar::platform
