#include "daemon/node/DaemonStartup.h"

#include <unistd.h>

#include <cstdlib>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::node {
namespace {

using policy::PersistedDebugRestoreResult;

constexpr const char* kDebugRecoveryReason = "debug runtime recovered after daemon restart";
constexpr const char* kFenceReason = "update installation fence";
constexpr const char* kUnsafeDebugReason = "unsafe debug runtime persistence";

}  // namespace

std::optional<int> DaemonStartup::runVersionSwitch(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() != 2 || args[1] != "--version") return std::nullopt;
    const auto identity = update::UpdateInstaller::ownReleaseIdentity();
    out << identity.version << " (" << identity.bundleVersion << ")" << std::endl;
    return 0;
}

bool DaemonStartup::recoverDebugRuntime(const Steps& steps) {
    steps.invalidateAppLease();
    return steps.resetToVanilla(kDebugRecoveryReason, true, true);
}

std::optional<int> DaemonStartup::startService(const Steps& steps) {
    // Before anything else: an update that needs the recovery actor must find the hardware and
    // the socket untouched.
    if (auto refused = steps.refuseStartup()) return refused;
    steps.print(kStartingLine);
    steps.ignoreBrokenPipe();
    steps.installShutdownHandlers();

    const auto restore =
        steps.restorePersistedDebugLease(steps.isTrustedDebugOwner, [&steps] { return recoverDebugRuntime(steps); });

    // The resets' results are not needed here: each restore records its own outcome.
    if (steps.mutationFenceIsActive()) {
        steps.resetToVanilla(kFenceReason, false, false);
    } else if (restore == PersistedDebugRestoreResult::unsafe) {
        steps.invalidateAppLease();
        steps.resetToVanilla(kUnsafeDebugReason, true, false);
    } else if (restore == PersistedDebugRestoreResult::none) {
        steps.prepareForDaemonStartup();
    }

    steps.startPolicyEngine();
    steps.startSocketServer();
    steps.print(kRunningLine);
    return std::nullopt;
}

[[noreturn]] void DaemonStartup::runService(const Steps& steps) {
    if (auto refused = startService(steps)) std::exit(*refused);
    // The service runs on its queues; a shutdown signal ends the process from its own queue.
    for (;;) ::pause();
}

}  // namespace quillmar::node
