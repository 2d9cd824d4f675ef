/*
 * Chooses the real or the simulated network backends by the host root and hands them over in one
 * struct. The struct owns them, and its plain pointers give access to simulations held by its own
 * members.
 */
#include "platform/network/NetworkBackends.h"

#include "platform/network/RtnetlinkPathMonitor.h"

namespace quillmar::platform::network {

NetworkBackends makeNetworkBackends(const HostRoot& root, const ConsoleLog& console) {
    NetworkBackends backends;
    if (root.root() == "/") {
        // Each call makes a new monitor that refers to the console.
        backends.makePathMonitor = [&console] { return std::make_unique<RtnetlinkPathMonitor>(console); };
        backends.http = std::make_unique<CurlHttpProbeTransport>();
        backends.volumes = std::make_unique<MountTableVolumes>(root);
        return backends;
    }
    backends.simulatedPaths =
        std::make_shared<SimulatedNetworkPaths>(NetworkPath{NetworkPath::Status::satisfied, {"en0"}});
    backends.makePathMonitor = [paths = backends.simulatedPaths] { return paths->makeMonitor(); };
    auto http = std::make_unique<SimulatedHttpProbeTransport>();
    // Taken before the move, which empties `http`; the object itself keeps its address.
    backends.simulatedHttp = http.get();
    backends.http = std::move(http);
    auto volumes = std::make_unique<SimulatedMountedVolumes>();
    volumes->setVolumes({{"/Volumes/Media", "cifs", "//nas.local/Media", std::nullopt}});
    backends.simulatedVolumes = volumes.get();
    backends.volumes = std::move(volumes);
    return backends;
}

}  // namespace quillmar::platform::network
