#include "daemon/node/IPCServerEnvironment.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/PeerVerdictCache.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/update/UpdatePeerAuthorizer.h"

namespace quillmar::node {
namespace {

using policy::PolicyEngine;
using policy::QuillmarRuntimeChannel;
using policy::RuntimeOwnershipGate;
using service::AuthorizedQuillmarRuntimePeer;
using service::BackendHardwareCapabilities;
using service::identifyAuthorizedPeer;
using service::IPCCaller;
using service::IPCManager;
using service::PeerVerdictCache;
using update::UpdatePeerAuthorizer;

const std::string& requirementFor(bool debug) {
    return debug ? UpdatePeerAuthorizer::debugAppRequirement() : UpdatePeerAuthorizer::productionAppRequirement();
}

// The executable is checked once and both requirements are asked of that one check. Asked one
// by one, the debug app's executable was hashed twice, the first time only to fail the
// production requirement; on a loaded machine that second pass over a large executable took
// much of the reply deadline of the debug app's first request.
std::optional<AuthorizedQuillmarRuntimePeer> identifySigned(std::optional<std::int32_t> pid,
                                                            const std::function<platform::SignatureCheck()>& verify) {
    std::optional<platform::SignatureCheck> signature;
    return identifyAuthorizedPeer(pid, [&](bool debug) {
        if (!signature) signature = verify();
        return UpdatePeerAuthorizer::satisfiesRequirement(requirementFor(debug), *signature);
    });
}

}  // namespace

IPCManager::Environment ipcServerEnvironment(wiring::CoreGraph& core, update::UpdateInstaller& installer) {
    PolicyEngine& engine = core.engine();
    RuntimeOwnershipGate& gate = core.ownershipGate();
    IPCManager::Environment environment;
    // Work that drives the hardware through the engine runs where the tick runs.
    environment.runtimeControlQueue = &engine.runtimeControlQueue();
    // The signature of an app's executable is checked once per unchanged file, not once per
    // request: it hashes the whole executable.
    environment.identifyPeer = [verdicts = std::make_shared<PeerVerdictCache>()](const platform::PeerIdentity& peer) {
        return verdicts->identify(peer, [](const platform::PeerIdentity& checked) {
            return identifySigned(checked.pid(), [&] { return platform::SignatureVerifier().verifyPeer(checked); });
        });
    };
    environment.identifyProcess = [](std::int32_t pid) {
        return identifySigned(pid, [pid] {
            return pid > 0 ? platform::SignatureVerifier().verifyProcess(static_cast<pid_t>(pid))
                           : platform::SignatureCheck{};
        });
    };
    // The expiry returns the hardware to defaults, so it is queued where the tick runs rather
    // than waited for; meanwhile the lapsed lease refuses every mutation, and the expiry (or
    // the next tick's) hands the runtime back. One queued expiry at a time.
    environment.expireDebugLeaseIfNeeded =
        [&gate, &engine, queued = std::make_shared<std::atomic<bool>>(false)](platform::Clock::Duration now) {
            if (!gate.debugLeaseHasRunOut(now) || queued->exchange(true)) return;
            auto& queue = engine.runtimeControlQueue();
            queue.asyncAt(queue.clock().uptime(), [&gate, &engine, queued] {
                queued->store(false);
                gate.expireDebugIfNeeded(engine.uptime(), [&engine] {
                    engine.invalidateAppLeaseForRuntimeTransition();
                    return engine.resetToVanilla(
                        "debug runtime heartbeat expired",
                        {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
                });
            });
        };
    environment.currentRuntimeOwner = [&gate] { return gate.snapshot().channel; };
    environment.allowsMutation = [&gate](QuillmarRuntimeChannel channel, const IPCCaller& caller,
                                         platform::Clock::Duration now) {
        if (caller.identity) return gate.allowsMutation(channel, *caller.identity, now);
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    environment.mutationFenceIsActive = [&installer] { return installer.mutationFenceIsActive(); };
    environment.isShuttingDown = [&engine] { return engine.isShuttingDown(); };
    // As the tick last read them: the gate never waits on the SMC.
    environment.hardwareCapabilities = [&profile = core.hardwareProfile()] {
        const auto kept = profile.keptResponse();
        return kept ? BackendHardwareCapabilities::fromProfile(*kept) : BackendHardwareCapabilities::unknown();
    };
    environment.settingsStore = [&production = core.userSettings(),
                                 &debug = core.debugUserSettings()](QuillmarRuntimeChannel channel) {
        return channel == QuillmarRuntimeChannel::debug ? &debug : &production;
    };
    return environment;
}

}  // namespace quillmar::node
