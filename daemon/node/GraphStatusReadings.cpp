#include "daemon/node/GraphStatusReadings.h"

#include <sys/types.h>

#include "daemon/hardware/BackendFeatureCatalog.h"
#include "daemon/service/IPCReplies.h"

namespace quillmar::node {

GraphStatusReadings::GraphStatusReadings(wiring::CoreGraph& core) : core_(core) {}

bool GraphStatusReadings::recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::WallTime now) {
    auto& gate = core_.ownershipGate();
    // The lease names the process the kernel identified at accept, never a bare pid.
    if (caller.identity) return gate.recordDebugHeartbeat(*caller.identity, now);
    return caller.pid && gate.recordDebugHeartbeat(static_cast<pid_t>(*caller.pid), now);
}

std::optional<nlohmann::json> GraphStatusReadings::helperFailureHeartbeatState() {
    return core_.chargeLimiter().helperFailureHeartbeatState();
}

hardware::CPUSensorSnapshot GraphStatusReadings::readCPUSensorSnapshot(platform::Clock::WallTime now) {
    return core_.sensors().readCPUSensorSnapshot(now);
}

int GraphStatusReadings::readFanRPM(int fanIndex) {
    return core_.sensors().readFanRPM(fanIndex);
}

// The sensors share one battery report a tick among all their callers (the tick, the charge
// limiter, every client), so many clients asking at once do not each hold the runtime-control
// queue for a pmset run of their own.
std::optional<int> GraphStatusReadings::batteryPercentage() {
    return core_.sensors().getBatteryPercentage();
}

nlohmann::json GraphStatusReadings::systemSnapshot() {
    return core_.systemMonitor().snapshotResponse();
}

hardware::BackendPowerSourceInfo GraphStatusReadings::readPowerSource() {
    return core_.powerSources().read();
}

nlohmann::json GraphStatusReadings::hardwareProfile() {
    return core_.hardwareProfile().response();
}

// Some 9 KB of text that never changes: built once, not on the runtime-control queue for
// every request.
std::string GraphStatusReadings::featureCatalogReply() {
    static const std::string reply = service::jsonResponse(hardware::BackendFeatureCatalog::response());
    return reply;
}

}  // namespace quillmar::node
