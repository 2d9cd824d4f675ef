#include "daemon/node/IPCServerEnvironment.h"

#include <memory>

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
using service::BackendHardwareCapabilities;
using service::identifyAuthorizedPeer;
using service::IPCCaller;
using service::IPCManager;
using service::PeerVerdictCache;
using update::UpdatePeerAuthorizer;

const std::string& requirementFor(bool debug) {
    return debug ? UpdatePeerAuthorizer::debugAppRequirement() : UpdatePeerAuthorizer::productionAppRequirement();
}

}  // namespace

IPCManager::Environment ipcServerEnvironment(wiring::CoreGraph& core, update::UpdateInstaller& installer) {
    PolicyEngine& engine = core.engine();
    RuntimeOwnershipGate& gate = core.ownershipGate();
    IPCManager::Environment environment;
    environment.runtimeControlQueue = &engine.runtimeControlQueue();
    // The signature of an app's executable is checked once per unchanged file, not once per
    // request: it hashes the whole executable.
    environment.identifyPeer = [verdicts = std::make_shared<PeerVerdictCache>()](const platform::PeerIdentity& peer) {
        return verdicts->identify(peer, [](const platform::PeerIdentity& checked) {
            return identifyAuthorizedPeer(checked.pid(), [&](bool debug) {
                return UpdatePeerAuthorizer::satisfiesRequirement(requirementFor(debug), checked);
            });
        });
    };
    environment.identifyProcess = [](std::int32_t pid) {
        return identifyAuthorizedPeer(pid, [&](bool debug) {
            return UpdatePeerAuthorizer::satisfiesRequirement(requirementFor(debug), static_cast<pid_t>(pid));
        });
    };
    environment.expireDebugLeaseIfNeeded = [&gate, &engine](platform::Clock::WallTime now) {
        gate.expireDebugIfNeeded(now, [&engine] {
            engine.invalidateAppLeaseForRuntimeTransition();
            return engine.resetToVanilla(
                "debug runtime heartbeat expired",
                {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
        });
    };
    environment.currentRuntimeOwner = [&gate](platform::Clock::WallTime now) { return gate.snapshot(now).channel; };
    environment.allowsMutation = [&gate](QuillmarRuntimeChannel channel, const IPCCaller& caller,
                                         platform::Clock::WallTime now) {
        if (caller.identity) return gate.allowsMutation(channel, *caller.identity, now);
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    environment.mutationFenceIsActive = [&installer] { return installer.mutationFenceIsActive(); };
    environment.isShuttingDown = [&engine] { return engine.isShuttingDown(); };
    environment.hardwareCapabilities = [&profile = core.hardwareProfile()] {
        return BackendHardwareCapabilities::fromProfile(profile.response());
    };
    environment.settingsStore = [&production = core.userSettings(),
                                 &debug = core.debugUserSettings()](QuillmarRuntimeChannel channel) {
        return channel == QuillmarRuntimeChannel::debug ? &debug : &production;
    };
    return environment;
}

}  // namespace quillmar::node
