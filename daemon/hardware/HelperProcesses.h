#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/hardware/BoundedProcessResult.h"
#include "daemon/hardware/ChargeLimiterEnvironment.h"
#include "daemon/hardware/ChargeLimiterTestHooks.h"

namespace quillmar::hardware {

// The charge limiter's outside processes: the battery tool and system commands run with a
// time limit, the console user and their home, and the tool's background workers found by
// pid file or command line and stopped. The command-runner hook, when set, stands in for
// every process run and pid-file removal; the tool then never ran for real, so nothing is
// cleaned up after a helper failure.
class HelperProcesses {
public:
    static constexpr double kShortCommandTimeout = 2.0;    // short commands, `pgrep`
    static constexpr double kCleanupCommandTimeout = 0.5;  // each clean-up `pkill`
    static constexpr double kTerminationGrace = 0.25;

    HelperProcesses(const ChargeLimiterEnvironment& environment, const ChargeLimiterTestHooks& hooks)
        : env_(environment), hooks_(hooks) {}

    BoundedProcessResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& standardInput, double timeout) const;
    bool runShortCommand(const std::string& executable, const std::vector<std::string>& arguments) const;

    // The user at the console (trimmed); absent when nobody is.
    std::optional<std::string> consoleUser() const;
    std::optional<std::string> homeFolder(const std::string& user) const;
    std::optional<std::string> consoleUserHome() const;
    // The tool's Mac path as this host root holds it.
    std::string resolvedToolPath(const std::string& tool) const;

    bool hasActiveBatteryWorkers() const;
    // Stops every worker of the tool; answers whether any was running before.
    bool stopAllBatteryWorkers() const;
    void stopKnownBatteryPidFiles() const;
    // After a failed or hung tool run: every worker killed, the pid files in `home` cleared.
    void cleanupBatteryWorkersAfterHelperFailure(const std::optional<std::string>& home) const;

private:
    std::optional<uid_t> consoleUserID() const;
    std::vector<std::string> workerPatterns(const std::vector<std::string>& suffixes) const;
    // An extended expression that matches a command line running any of `tools` (under the
    // host root) with any of `suffixes`.
    std::string workerExpression(const std::vector<std::string>& tools, const std::vector<std::string>& suffixes) const;
    std::string cleanupPattern() const;
    void stopBatteryDischargeWorkers(const std::string& signal) const;
    void stopExistingMaintainer(const std::string& pidFile) const;

    const ChargeLimiterEnvironment& env_;
    const ChargeLimiterTestHooks& hooks_;
};

}  // namespace quillmar::hardware
