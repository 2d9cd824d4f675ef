#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCCommandRegistry.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/PeerVerdictCache.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdatePeerAuthorizer.h"

namespace quillmar::service {
namespace {

using policy::PolicyEngine;
using policy::QuillmarRuntimeChannel;
using policy::RuntimeOwnershipGate;
using update::UpdatePeerAuthorizer;

const std::string& requirementFor(bool debug) {
    return debug ? UpdatePeerAuthorizer::debugAppRequirement() : UpdatePeerAuthorizer::productionAppRequirement();
}

IPCManager::Environment sharedEnvironment() {
    IPCManager::Environment environment;
    environment.runtimeControlQueue = &PolicyEngine::shared().runtimeControlQueue();
    environment.identifyPeer = [](const platform::PeerIdentity& peer) {
        static PeerVerdictCache verdicts;
        return verdicts.identify(peer, [](const platform::PeerIdentity& checked) {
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
    environment.expireDebugLeaseIfNeeded = [](platform::Clock::WallTime now) {
        RuntimeOwnershipGate::shared().expireDebugIfNeeded(now, [] {
            auto& engine = PolicyEngine::shared();
            engine.invalidateAppLeaseForRuntimeTransition();
            return engine.resetToVanilla(
                "debug runtime heartbeat expired",
                {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
        });
    };
    environment.currentRuntimeOwner = [](platform::Clock::WallTime now) {
        return RuntimeOwnershipGate::shared().snapshot(now).channel;
    };
    environment.allowsMutation = [](QuillmarRuntimeChannel channel, const IPCCaller& caller,
                                    platform::Clock::WallTime now) {
        auto& gate = RuntimeOwnershipGate::shared();
        if (caller.identity) return gate.allowsMutation(channel, *caller.identity, now);
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    environment.mutationFenceIsActive = [] { return update::UpdateInstaller::shared().mutationFenceIsActive(); };
    environment.isShuttingDown = [] { return PolicyEngine::shared().isShuttingDown(); };
    environment.hardwareCapabilities = &BackendHardwareCapabilities::current;
    environment.settingsStore = [](QuillmarRuntimeChannel channel) {
        return channel == QuillmarRuntimeChannel::debug ? &store::QuillmarUserSettingsStore::debug()
                                                        : &store::QuillmarUserSettingsStore::shared();
    };
    return environment;
}

}  // namespace

IPCManager& IPCManager::shared() {
    static IPCManager* const server = [] {
        auto* created = new IPCManager(Options{}, sharedEnvironment());
        registerIPCCommands(created->commands());
        return created;
    }();
    return *server;
}

}  // namespace quillmar::service
