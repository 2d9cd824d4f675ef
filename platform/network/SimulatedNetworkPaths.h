#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/network/NetworkPath.h"

namespace quillmar::platform::network {

// A network whose path the test or the demo sets. Each monitor it makes delivers the path
// when started and after every change, on its own queue.
class SimulatedNetworkPaths {
public:
    explicit SimulatedNetworkPaths(NetworkPath initial = {});

    std::unique_ptr<NetworkPathMonitor> makeMonitor();
    void setPath(NetworkPath path);
    NetworkPath path() const;
    // Monitors started and not cancelled.
    std::size_t activeMonitors() const;

private:
    class Monitor;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillmar::platform::network
