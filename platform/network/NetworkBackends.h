#pragma once

#include <functional>
#include <memory>

#include "platform/core/ConsoleLog.h"
#include "platform/core/HostRoot.h"
#include "platform/network/HttpProbeTransport.h"
#include "platform/network/MountedVolumes.h"
#include "platform/network/NetworkPath.h"
#include "platform/network/SimulatedNetworkPaths.h"

namespace quillmar::platform::network {

// The network facility's backends for one program. At the host root "/" they are the real
// ones: rtnetlink, libcurl and the kernel's mount table; a kernel that refuses the netlink
// socket gives a path monitor that says so on the console and delivers nothing. Under a private
// host root (the demo) they are the simulations, which the demo may drive.
struct NetworkBackends {
    std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor;
    std::unique_ptr<HttpProbeTransport> http;
    std::unique_ptr<MountedVolumes> volumes;

    // Set only for the simulations.
    std::shared_ptr<SimulatedNetworkPaths> simulatedPaths;
    SimulatedHttpProbeTransport* simulatedHttp = nullptr;
    SimulatedMountedVolumes* simulatedVolumes = nullptr;
};

// `console` outlives the backends.
NetworkBackends makeNetworkBackends(const HostRoot& root, const ConsoleLog& console);

}  // namespace quillmar::platform::network
