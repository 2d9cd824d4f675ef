#pragma once

namespace quillmar::utilities::network {

// The network watch behind the connection-drop log, as the workbench starts and stops it.
// Both calls run the monitor's work on its own queue and are safe to repeat.
class UtilityNetworkMonitoring {
public:
    virtual ~UtilityNetworkMonitoring() = default;

    // Starts watching the network path and the periodic reachability probe; nothing when
    // already started.
    virtual void start() = 0;
    // Stops both; safe when not started.
    virtual void stop() = 0;
};

}  // namespace quillmar::utilities::network
