/*
 * Composes the service for one host root and hands out its start-up steps. The graph is built on
 * the first call to graph(), so constructing the daemon touches neither the locations nor the
 * stale temporaries.
 */
#include "daemon/node/ProductionDaemon.h"

#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::node {

ProductionDaemon::ProductionDaemon(const platform::HostRoot& root, update::UpdateInstaller& installer)
    : root_(root),
      installer_(installer),
      machine_(root, wiring::ProductionMachine::deviceEventsFor(root)),
      secrets_(root) {}

DaemonGraph& ProductionDaemon::graph() {
    // If composing throws, the flag stays unset and the next call tries again.
    std::call_once(composed_, [this] {
        auto locations = DaemonLocations::forHost(root_);
        // Must come before the move of locations into the options below.
        locations.removeStaleTemporaries();
        graph_ = std::make_unique<DaemonGraph>(DaemonGraph::Options{
            .hostRoot = root_,
            .locations = std::move(locations),
            .machine = machine_.machine(),
            .helperRunner = std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(root_)),
            .consoleUser = platform::ConsoleUser::forHost(root_),
            .helperProcesses = std::make_shared<hardware::ProcProcessSignaling>(),
            .secrets = secrets_,
            .installer = installer_});
    });
    return *graph_;
}

DaemonStartup::Steps ProductionDaemon::startupSteps() {
    // The callback holds this, so the daemon must outlive the steps.
    return DaemonGraph::startupSteps(installer_, [this]() -> DaemonGraph& { return graph(); });
}

}  // namespace quillmar::node
