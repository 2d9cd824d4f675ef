#pragma once

#include <functional>
#include <memory>

#include "daemon/hardware/DiskEjectWarningPreferenceStore.h"
#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/node/DaemonLocations.h"
#include "daemon/node/DaemonStartup.h"
#include "daemon/node/EngineCommandState.h"
#include "daemon/node/GraphStatusReadings.h"
#include "daemon/node/HarnessInterlockSmoke.h"
#include "daemon/node/SocketRequestRate.h"
#include "daemon/policy/ShutdownSignalCoordinator.h"
#include "daemon/service/CloudAlertSettingsStore.h"
#include "daemon/service/IPCManager.h"
#include "daemon/service/KeychainSecretStore.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/wiring/CoreGraph.h"
#include "daemon/wiring/Machine.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/security/SecretStore.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::node {

// The daemon's service, composed once: the core graph (stores, hardware, policy) over the
// machine, the socket server with every command handler, the shutdown on SIGTERM and SIGINT,
// and the start-up steps that bring them up. Nothing starts here: DaemonStartup does that.
class DaemonGraph {
public:
    struct Options {
        platform::HostRoot hostRoot;
        DaemonLocations locations;
        wiring::Machine machine;
        // The charge limiter's helpers (see wiring::CoreGraph::Options).
        std::shared_ptr<platform::ProcessRunner> helperRunner;
        std::shared_ptr<platform::ConsoleUser> consoleUser;
        std::shared_ptr<hardware::ProcessSignaling> helperProcesses;
        // The root-only secret store that keeps the webhook URL.
        platform::SecretStore& secrets;
        update::UpdateInstaller& installer;
        const platform::Clock& clock = platform::SystemClock::shared();
        const platform::ConsoleLog& console = platform::ConsoleLog::standard();
    };

    explicit DaemonGraph(Options options);
    DaemonGraph(const DaemonGraph&) = delete;
    DaemonGraph& operator=(const DaemonGraph&) = delete;

    wiring::CoreGraph& core() { return core_; }
    service::IPCManager& server() { return server_; }
    policy::ShutdownSignalCoordinator& shutdown() { return shutdown_; }

    // The normal start-up's steps. Only the steps after the refusal ask for the graph, so a
    // refused start composes nothing: the hardware, the event log and the socket stay untouched.
    static DaemonStartup::Steps startupSteps(update::UpdateInstaller& installer, std::function<DaemonGraph&()> graph);

private:
    static wiring::CoreGraph::Options coreOptions(const Options& options, wiring::RequestRate& requestRate);
    static service::IPCManager::Options serverOptions(const Options& options);
    service::IPCManager::Environment serverEnvironment(const Options& options);
    policy::ShutdownSignalCoordinator::Collaborators shutdownCollaborators();
    void registerCommands();

    update::UpdateInstaller& installer_;
    const platform::Clock& clock_;
    // Declared before the core graph, whose engine reads it from its first tick on.
    SocketRequestRate requestRate_;
    wiring::CoreGraph core_;
    const std::filesystem::path exportsFolder_;
    service::KeychainSecretStore keychain_;
    service::CloudAlertSettingsStore alertSettings_;
    hardware::DiskEjectWarningPreferenceStore diskEjectWarning_;
    EngineCommandState engineState_{core_.engine()};
    GraphStatusReadings statusReadings_{core_};
    HarnessInterlockSmoke interlockSmoke_;
    // Where the socket admits and answers requests; nothing on it waits on the hardware.
    platform::SerialQueue requestQueue_{"com.quillmar.ipc.requests"};
    service::IPCManager server_;
    policy::ShutdownSignalCoordinator shutdown_;
};

}  // namespace quillmar::node
