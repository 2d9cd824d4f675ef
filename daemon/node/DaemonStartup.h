#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/policy/PersistedDebugRestoreResult.h"

namespace quillmar::node {

// The daemon program's roles, chosen from its command line before anything of the service is
// touched: "--version", a self-test switch, an update switch, or the long-running service.
class DaemonStartup {
public:
    static constexpr const char* kStartingLine = "🍏 Starting Quillmar Node (Layer 0 Core Engine)...";
    static constexpr const char* kRunningLine = "🍏 Daemon is running. Waiting for commands...";

    // Every step of the normal start-up that reaches outside this class. DaemonGraph wires
    // the daemon's own objects; a test replaces what it watches.
    struct Steps {
        // Nothing when the service may start; else the exit status after the refusal line.
        std::function<std::optional<int>()> refuseStartup;
        std::function<void()> ignoreBrokenPipe;
        std::function<void()> installShutdownHandlers;
        // The persisted debug lease, taken over through `recoverDebugRuntime` when its owner is
        // still the signed debug app.
        std::function<policy::PersistedDebugRestoreResult(const std::function<bool(pid_t)>& isTrustedOwner,
                                                          const std::function<bool()>& recoverDebugRuntime)>
            restorePersistedDebugLease;
        std::function<bool(pid_t)> isTrustedDebugOwner;
        std::function<bool()> mutationFenceIsActive;
        std::function<void()> invalidateAppLease;
        std::function<bool(const std::string& reason, bool forceVerification, bool restoreAfterHeartbeat)>
            resetToVanilla;
        std::function<void()> prepareForDaemonStartup;
        std::function<void()> startPolicyEngine;
        std::function<void()> startSocketServer;
        std::function<void(const std::string& line)> print;
    };

    // "--version" as the only argument after the program name; nothing otherwise.
    static std::optional<int> runVersionSwitch(const std::vector<std::string>& args, std::ostream& out);

    // Steps 1 to 9 of the normal start-up. Returns the exit status when start-up is refused,
    // nothing once the policy loop and the socket server run.
    static std::optional<int> startService(const Steps& steps);

    // The start-up recovery of a persisted debug lease: the app lease lapses at once and the
    // hardware goes back to defaults; the settings return with the debug app's next heartbeat.
    static bool recoverDebugRuntime(const Steps& steps);

    // The normal start-up, then the main loop; ends the process with 74 when start-up is
    // refused. Otherwise only a shutdown signal (or launchd) ends it.
    [[noreturn]] static void runService(const Steps& steps);
};

}  // namespace quillmar::node
