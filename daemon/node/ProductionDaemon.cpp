#include "daemon/node/ProductionDaemon.h"

#include "daemon/hardware/ProcessSignaling.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/ToolPaths.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::node {

ProductionDaemon::ProductionDaemon(const platform::HostRoot& root) : root_(root), machine_(root), secrets_(root) {}

DaemonGraph& ProductionDaemon::graph() {
    std::call_once(composed_, [this] {
        graph_ = std::make_unique<DaemonGraph>(DaemonGraph::Options{
            .hostRoot = root_,
            .locations = DaemonLocations::forHost(root_),
            .machine = machine_.machine(),
            .helperRunner = std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(root_)),
            .consoleUser = platform::ConsoleUser::forHost(root_),
            .helperProcesses = std::make_shared<hardware::ProcProcessSignaling>(),
            .secrets = secrets_,
            .installer = update::UpdateInstaller::shared()});
    });
    return *graph_;
}

DaemonStartup::Steps ProductionDaemon::startupSteps() {
    return DaemonGraph::startupSteps(update::UpdateInstaller::shared(), [this]() -> DaemonGraph& { return graph(); });
}

}  // namespace quillmar::node
