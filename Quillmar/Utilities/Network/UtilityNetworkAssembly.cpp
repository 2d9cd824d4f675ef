/*
 * Builds the network area's queues, controllers and monitors and wires them together. The network
 * monitor gets its probe as a closure that moves the blocking request to a queue of its own, so
 * the monitor's queue stays free while the host is awaited.
 */
#include "Quillmar/Utilities/Network/UtilityNetworkAssembly.h"

#include "Quillmar/Utilities/Network/UtilityNetworkProbe.h"

namespace quillmar::utilities::network {

std::string defaultProbeHost() {
    return QUILLMAR_PROBE_HOST;
}

std::string configuredProbeURL(const platform::DefaultsStore& defaults) {
    if (const auto host = defaults.string(kProbeHostKey))
        if (auto url = UtilityNetworkProbe::appleProbeURL(*host)) return *url;
    // The last resort: the build's host must be one that appleProbeURL accepts, as nothing stands
    // behind it.
    return *UtilityNetworkProbe::appleProbeURL(defaultProbeHost());
}

UtilityNetworkParts assembleUtilityNetwork(const UtilityNetworkServices& services) {
    UtilityNetworkParts parts;
    parts.queue = services.queues.makeQueue("com.quillmar.utility-network");
    parts.probeQueue = services.queues.makeQueue("com.quillmar.utility-network.probe");
    parts.nas = std::make_unique<UtilityNASController>(*services.backends.volumes);
    auto& http = *services.backends.http;
    // Refers to the queue itself, not to its pointer, so it stays valid when parts is moved to the
    // caller.
    auto& probeQueue = *parts.probeQueue;
    // Read once and copied into the closure; a host stored later counts only at the next assembly.
    const std::string url = configuredProbeURL(services.defaults);
    parts.monitor = std::make_unique<UtilityNetworkMonitor>(
        UtilityNetworkMonitor::Environment{*parts.queue, services.mainQueue, services.clock, services.console},
        UtilityConnectionDropStore(services.root),
        [&http, &probeQueue, url](const platform::network::NetworkPath& path,
                                  UtilityNetworkMonitor::ProbeCompletion done) {
            // The answer arrives on the probe queue, since done is called there.
            probeQueue.async(
                [&http, url, path, done = std::move(done)] { done(UtilityNetworkProbe::classify(path, http, url)); });
        },
        kProbeInterval, services.backends.makePathMonitor);
    parts.batteryQueue = services.queues.makeQueue("com.quillmar.utility-peripheral-battery");
    // Made before the battery monitor, which is handed a reference to it.
    parts.batteryController = std::make_unique<UtilityPeripheralBatteryController>(services.batteries);
    parts.batteryMonitor =
        std::make_unique<UtilityPeripheralBatteryMonitor>(UtilityPeripheralBatteryMonitor::Environment{
            *parts.batteryQueue, services.mainQueue, services.clock, services.defaults, *parts.batteryController,
            services.sleepNotices, services.batteryChanges});
    return parts;
}

}  // namespace quillmar::utilities::network
