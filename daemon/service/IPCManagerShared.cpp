/*
 * Builds the one IPCManager the daemon process shares and connects it to the process-wide engine,
 * ownership gate, installer and stores. The server reaches these only through the hooks of its
 * Environment, which sharedEnvironment fills in; sharedOptions chooses the socket's group.
 * shared() puts both together on first use and registers the commands, but does not start the
 * server.
 */
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/RuntimeOwnershipGate.h"
#include "daemon/service/IPCCommandRegistry.h"
#include "daemon/service/IPCManager.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/core/HostRoot.h"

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
    // Because a queue is given here, start() makes no runtime-control lane of its own, and stop()
    // waits until the work the server queued on this one has run.
    environment.runtimeControlQueue = &PolicyEngine::shared().runtimeControlQueue();
    // Without this hook no caller would be given a peer and no connection could take the reserved
    // way. The signature is tested on the identity already gathered from the connection, whereas
    // identifyProcess below has only a process ID to go by.
    environment.identifyPeer = [](const platform::PeerIdentity& peer) {
        return identifyAuthorizedPeer(peer.pid(), [&](bool debug) {
            return UpdatePeerAuthorizer::satisfiesRequirement(requirementFor(debug), peer);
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
            // The lease is invalidated before the reset, within the callback handed to the gate;
            // the result of the reset goes back to the gate.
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
        // The full identity is preferred and the process ID is only a fallback. A caller with
        // neither may change nothing.
        if (caller.identity) return gate.allowsMutation(channel, *caller.identity, now);
        return caller.pid && gate.allowsMutation(channel, static_cast<pid_t>(*caller.pid), now);
    };
    environment.mutationFenceIsActive = [] { return update::UpdateInstaller::shared().mutationFenceIsActive(); };
    environment.isShuttingDown = [] { return PolicyEngine::shared().isShuttingDown(); };
    environment.hardwareCapabilities = &BackendHardwareCapabilities::current;
    // Only the debug channel gets the debug store, any other the shared one; the result is never
    // null.
    environment.settingsStore = [](QuillmarRuntimeChannel channel) {
        return channel == QuillmarRuntimeChannel::debug ? &store::QuillmarUserSettingsStore::debug()
                                                        : &store::QuillmarUserSettingsStore::shared();
    };
    return environment;
}

// The installed apps are set-group-ID "quillmar", and the socket belongs to that group. Under
// a private host root (the demo, the tests) the daemon runs as the current user, who cannot
// give a program a group: the socket and the app group are then the daemon's own group.
IPCManager::Options sharedOptions() {
    IPCManager::Options options;
    if (platform::HostRoot::fromEnvironment().root() == "/") options.socketGroup = "quillmar";
    return options;
}

}  // namespace

IPCManager& IPCManager::shared() {
    // The initializer runs once, even when several threads call first, and the commands are
    // registered before anyone gets the reference. Nothing here deletes the object, so its
    // destructor does not stop the server at exit: stop() has to be called.
    static IPCManager* const server = [] {
        auto* created = new IPCManager(sharedOptions(), sharedEnvironment());
        registerIPCCommands(created->commands());
        return created;
    }();
    return *server;
}

}  // namespace quillmar::service
