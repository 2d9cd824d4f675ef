#include "daemon/node/DaemonStartup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/policy/ShutdownSignalCoordinator.h"
#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
#include "daemon/service/IPCManager.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/core/Clock.h"
#include "platform/core/SignalSource.h"

namespace quillmar::node {
namespace {

using policy::PersistedDebugRestoreResult;
using policy::PolicyEngine;
using update::UpdatePeerAuthorizer;

constexpr const char* kDebugRecoveryReason = "debug runtime recovered after daemon restart";
constexpr const char* kFenceReason = "update installation fence";
constexpr const char* kUnsafeDebugReason = "unsafe debug runtime persistence";

}  // namespace

DaemonStartup::Steps DaemonStartup::sharedSteps() {
    Steps steps;
    steps.refuseStartup = [] { return update::UpdateInstaller::shared().normalStartupRefusal(stderr); };
    steps.ignoreBrokenPipe = [] { platform::SignalSource::ignoreSigpipe(); };
    steps.installShutdownHandlers = [] { policy::ShutdownSignalCoordinator::shared().install(); };
    steps.restorePersistedDebugLease = [](const std::function<bool(pid_t)>& isTrustedOwner,
                                          const std::function<bool()>& recover) {
        return policy::RuntimeOwnershipGate::shared().restorePersistedDebugLease(platform::SystemClock::shared().now(),
                                                                                 isTrustedOwner, recover);
    };
    // Only the signed debug build may keep a lease across a restart; a process that is the
    // production app, or neither, is not its owner.
    steps.isTrustedDebugOwner = [](pid_t pid) {
        const auto peer = service::identifyAuthorizedPeer(pid, [pid](bool debug) {
            const auto& requirement =
                debug ? UpdatePeerAuthorizer::debugAppRequirement() : UpdatePeerAuthorizer::productionAppRequirement();
            return UpdatePeerAuthorizer::satisfiesRequirement(requirement, pid);
        });
        return peer == service::AuthorizedQuillmarRuntimePeer::debug;
    };
    steps.mutationFenceIsActive = [] { return update::UpdateInstaller::shared().mutationFenceIsActive(); };
    steps.invalidateAppLease = [] { PolicyEngine::shared().invalidateAppLeaseForRuntimeTransition(); };
    steps.resetToVanilla = [](const std::string& reason, bool force, bool restoreAfterHeartbeat) {
        return PolicyEngine::shared().resetToVanilla(
            reason,
            {.forceHardwareVerification = force, .restorePersistedSettingsAfterHeartbeat = restoreAfterHeartbeat});
    };
    steps.prepareForDaemonStartup = [] { PolicyEngine::shared().prepareForDaemonStartup(); };
    steps.startPolicyEngine = [] { PolicyEngine::shared().start(); };
    steps.startSocketServer = [] { service::IPCManager::shared().start(); };
    steps.print = [](const std::string& line) { std::cout << line << std::endl; };
    return steps;
}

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

[[noreturn]] void DaemonStartup::runService() {
    if (auto refused = startService(sharedSteps())) std::exit(*refused);
    // The service runs on its queues; a shutdown signal ends the process from its own queue.
    for (;;) ::pause();
}

}  // namespace quillmar::node
