#include "daemon/node/DaemonGraph.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <vector>

#include "daemon/node/IPCServerEnvironment.h"
#include "daemon/service/AuthorizedQuillmarRuntimePeer.h"
#include "daemon/service/IPCManagerAlertCommands.h"
#include "daemon/service/IPCManagerBatteryCommands.h"
#include "daemon/service/IPCManagerDiagnosticCommands.h"
#include "daemon/service/IPCManagerFanCommands.h"
#include "daemon/service/IPCManagerOwnershipCommands.h"
#include "daemon/service/IPCManagerSettingsCommands.h"
#include "daemon/service/IPCManagerStatusCommands.h"
#include "daemon/service/IPCManagerUpdateCommands.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/core/SerialQueue.h"
#include "platform/core/SignalSource.h"

namespace quillmar::node {
namespace {

using policy::PolicyEngine;
using update::UpdatePeerAuthorizer;

// The job's "ExitTimeOut" (daemon/node/CMakeLists.txt): the service manager kills the daemon
// that long after SIGTERM. The final return to defaults gets what is left after the event log's
// drain (two seconds at most) and a margin for the exit itself.
constexpr std::chrono::seconds kStopTimeout{QUILLMAR_NODE_EXIT_TIMEOUT_SECONDS};
constexpr std::chrono::seconds kShutdownRestoreDeadline = kStopTimeout - std::chrono::seconds(4);
static_assert(kShutdownRestoreDeadline >= std::chrono::seconds(4), "too short a stop time-out for the final restore");

}  // namespace

DaemonGraph::DaemonGraph(Options options)
    : installer_(options.installer),
      clock_(options.clock),
      core_(coreOptions(options, requestRate_)),
      exportsFolder_(options.locations.exportsFolder),
      keychain_(options.secrets),
      alertSettings_(options.locations.cloudAlertSettings, keychain_,
                     service::CloudAlertSettingsStore::sharedKeychainAccount, options.clock),
      diskEjectWarning_(options.locations.diskEjectPreference, true),
      interlockSmoke_(options.clock),
      server_(serverOptions(options), serverEnvironment(options)),
      shutdown_(std::make_unique<platform::SerialQueue>(policy::ShutdownSignalCoordinator::kQueueLabel),
                shutdownCollaborators()) {
    registerCommands();
    requestRate_.attach(server_);
}

wiring::CoreGraph::Options DaemonGraph::coreOptions(const Options& options, wiring::RequestRate& requestRate) {
    return {.hostRoot = options.hostRoot,
            .locations = options.locations.core,
            .machine = options.machine,
            .helperRunner = options.helperRunner,
            .consoleUser = options.consoleUser,
            .helperProcesses = options.helperProcesses,
            .requestRate = requestRate,
            .chargeReadback = wiring::CoreGraph::ChargeReadback::delayed,
            .clock = options.clock,
            .console = options.console};
}

// The installed apps are set-group-ID "quillmar", and the socket belongs to that group. Under
// a private host root (the demo, the tests) the daemon runs as the current user, who cannot
// give a program a group: the socket and the app group are then the daemon's own group.
service::IPCManager::Options DaemonGraph::serverOptions(const Options& options) {
    service::IPCManager::Options server;
    server.socketPath = options.locations.socket;
    if (options.hostRoot.root() == "/") server.socketGroup = "quillmar";
    return server;
}

service::IPCManager::Environment DaemonGraph::serverEnvironment(const Options& options) {
    auto environment = ipcServerEnvironment(core_, installer_);
    environment.requestQueue = &requestQueue_;
    environment.clock = &options.clock;
    environment.console = &options.console;
    return environment;
}

policy::ShutdownSignalCoordinator::Collaborators DaemonGraph::shutdownCollaborators() {
    policy::ShutdownSignalCoordinator::Collaborators c;
    c.restoreForShutdown = [&engine = core_.engine()](const std::string& reason) {
        engine.beginShutdown();
        // The policy goes off at once and a fan unlock waiting on the hardware gives way; the
        // hardware part runs on the runtime-control queue, so a tick already under way finishes
        // before the restore and none starts after it.
        auto ticket = engine.prepareResetToVanilla(reason, {.forceHardwareVerification = true});
        return engine.runtimeControlQueue().sync([&] { return engine.completeResetToVanilla(std::move(ticket)); });
    };
    c.eventLog = &core_.policyEventLog();
    c.exitProcess = [](int status) { std::_Exit(status); };
    c.restoreDeadline = kShutdownRestoreDeadline;
    c.makeSource = [](int signal, platform::DispatchQueue& queue, platform::SignalSource::Handler handler) {
        return std::make_unique<platform::SignalSource>(std::vector<int>{signal}, queue, std::move(handler));
    };
    return c;
}

// One line per command file, in the order the table was always filled.
void DaemonGraph::registerCommands() {
    auto& table = server_.commands();
    auto& engine = core_.engine();
    service::registerRuntimeOwnershipCommands(table, core_.ownershipGate(), [&engine](const std::string& reason) {
        engine.invalidateAppLeaseForRuntimeTransition();
        return engine.resetToVanilla(
            reason, {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
    });
    service::registerStatusCommands(table, {engine, statusReadings_});
    service::registerFanCommands(table, {engine, core_.arbitrator()});
    service::registerBatteryCommands(table, {engine, core_.chargeControl(), [&profile = core_.hardwareProfile()] {
                                                 return profile.answeredAtField();
                                             }});
    service::registerSettingsCommands(table, {engineState_, engineState_, diskEjectWarning_});
    service::registerAlertCommands(table, {engineState_, alertSettings_, core_.alertQueue()});
    service::registerDiagnosticCommands(table, {core_.eventLog(), exportsFolder_, clock_, interlockSmoke_});
    service::registerUpdateCommands(table, {engineState_, installer_, {}});
}

DaemonStartup::Steps DaemonGraph::startupSteps(update::UpdateInstaller& installer,
                                               std::function<DaemonGraph&()> graph) {
    const auto engine = [graph]() -> PolicyEngine& { return graph().core().engine(); };
    DaemonStartup::Steps steps;
    steps.refuseStartup = [&installer] { return installer.normalStartupRefusal(stderr); };
    steps.ignoreBrokenPipe = [] { platform::SignalSource::ignoreSigpipe(); };
    steps.installShutdownHandlers = [graph] { graph().shutdown_.install(); };
    steps.restorePersistedDebugLease = [graph](const std::function<bool(pid_t)>& isTrustedOwner,
                                               const std::function<bool()>& recover) {
        auto& daemon = graph();
        return daemon.core_.ownershipGate().restorePersistedDebugLease(daemon.clock_.uptime(), isTrustedOwner, recover);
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
    steps.mutationFenceIsActive = [&installer] { return installer.mutationFenceIsActive(); };
    steps.invalidateAppLease = [engine] { engine().invalidateAppLeaseForRuntimeTransition(); };
    steps.resetToVanilla = [engine](const std::string& reason, bool force, bool restoreAfterHeartbeat) {
        return engine().resetToVanilla(reason, {.forceHardwareVerification = force,
                                                .restorePersistedSettingsAfterHeartbeat = restoreAfterHeartbeat});
    };
    steps.prepareForDaemonStartup = [engine] { engine().prepareForDaemonStartup(); };
    // The socket answers from what the tick keeps: it opens once the first tick has read the
    // machine, so its first replies are not empty.
    steps.startPolicyEngine = [engine] {
        engine().start();
        // Due now, so queued behind the first tick, which fell due first (a sync or a plain
        // async would run ahead of it).
        std::promise<void> ticked;
        auto firstTick = ticked.get_future();
        auto& queue = engine().runtimeControlQueue();
        queue.asyncAt(queue.clock().uptime(), [&ticked] { ticked.set_value(); });
        firstTick.wait();
    };
    steps.startSocketServer = [graph] { graph().server_.start(); };
    steps.print = [](const std::string& line) { std::cout << line << std::endl; };
    return steps;
}

}  // namespace quillmar::node
