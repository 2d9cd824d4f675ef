#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/DispatchQueue.h"

namespace quillmar::platform::network {

// A snapshot of how this machine can reach other networks: satisfied while a default route
// leaves through an interface that is up and has its carrier.
struct NetworkPath {
    enum class Status { satisfied, unsatisfied };

    Status status = Status::unsatisfied;
    std::vector<std::string> interfaces;  // those default routes leave through, sorted

    bool satisfied() const { return status == Status::satisfied; }
    bool operator==(const NetworkPath&) const = default;
};

// Watches the path and tells its handler each time it changes, the first time at once after
// start. One monitor is started once and cancelled for good.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;

    // Replaces the handler; an empty one stops the deliveries. Callable from any thread.
    virtual void setPathUpdateHandler(Handler handler) = 0;
    // Begins delivering the path on `queue`, which outlives the monitor.
    virtual void start(DispatchQueue& queue) = 0;
    // Stops for good; nothing is delivered after it returns.
    virtual void cancel() = 0;
};

}  // namespace quillmar::platform::network
