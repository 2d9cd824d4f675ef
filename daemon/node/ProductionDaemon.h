#pragma once

#include <memory>
#include <mutex>

#include "daemon/node/DaemonGraph.h"
#include "daemon/node/DaemonStartup.h"
#include "daemon/wiring/ProductionMachine.h"
#include "platform/core/HostRoot.h"
#include "platform/security/KeychainSecretStore.h"

namespace quillmar::node {

// The daemon's service on the real machine below its host root: the production machine, the
// system's tools, console user, processes and secret store, and the graph composed over them
// once the start-up asks for it.
class ProductionDaemon {
public:
    ProductionDaemon(const platform::HostRoot& root, update::UpdateInstaller& installer);
    ProductionDaemon(const ProductionDaemon&) = delete;
    ProductionDaemon& operator=(const ProductionDaemon&) = delete;

    DaemonStartup::Steps startupSteps();

private:
    DaemonGraph& graph();

    const platform::HostRoot root_;
    update::UpdateInstaller& installer_;
    wiring::ProductionMachine machine_;
    platform::KeychainSecretStore secrets_;
    std::once_flag composed_;
    std::unique_ptr<DaemonGraph> graph_;
};

}  // namespace quillmar::node
