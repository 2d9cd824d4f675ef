#pragma once

#include <functional>
#include <memory>

#include "Quillmar/Utilities/Network/UtilityConnectionDropLog.h"
#include "Quillmar/Utilities/Network/UtilityNetworkMonitoring.h"
#include "Quillmar/Utilities/Network/UtilityNetworkState.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DispatchQueue.h"
#include "platform/network/NetworkPath.h"

namespace quillmar::utilities::network {

// What the monitor needs of a path monitor: a handler for each new path, a start on the
// monitor's queue and a cancel for good.
using UtilityNetworkPathMonitoring = platform::network::NetworkPathMonitor;

// Watches the network path, classifies the newest path with the probe whenever it changes and
// once per probe interval, and feeds each accepted result to the drop log, which it saves, and
// to one observer on the main queue. Only the newest probe counts: a slower older one, or one
// that ends after a stop or a restart, is dropped. Every field lives on the monitor's queue;
// start, stop and the observer's setter may be called from any thread, that queue included.
class UtilityNetworkMonitor final : public UtilityNetworkMonitoring {
public:
    using MonitorFactory = std::function<std::unique_ptr<UtilityNetworkPathMonitoring>()>;
    using ProbeCompletion = std::function<void(UtilityNetworkState)>;
    // Classifies a path off the monitor's queue and calls the completion once, from any thread.
    using Probe = std::function<void(const platform::network::NetworkPath&, ProbeCompletion)>;

    struct Environment {
        platform::DispatchQueue& queue;  // "com.quillmar.utility-network"; outlives the monitor
        platform::DispatchQueue& mainQueue;
        const platform::Clock& clock;
        const platform::ConsoleLog& console;
    };

    // Reads the drop log and mends a drop the last session left open; starts nothing.
    UtilityNetworkMonitor(Environment environment, UtilityConnectionDropStore store, Probe probe,
                          platform::Clock::Duration probeInterval, MonitorFactory monitorFactory);
    ~UtilityNetworkMonitor() override;

    UtilityNetworkMonitor(const UtilityNetworkMonitor&) = delete;
    UtilityNetworkMonitor& operator=(const UtilityNetworkMonitor&) = delete;

    // Nothing while started.
    void start() override;
    // Closes an open drop at this moment and saves the log; calls no observer.
    void stop() override;
    // Called on the main queue with the new state, a copy of the log and whether it was saved.
    void setDidChange(DidChange handler) override;
    // A copy of the log as it stands. Waits for the monitor's queue, which may be writing the
    // log: keep it off the interface's thread.
    UtilityConnectionDropRecorder recorder() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quillmar::utilities::network
