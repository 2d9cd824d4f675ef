#include "daemon/node/GraphStatusReadings.h"

#include <sys/types.h>

#include "daemon/hardware/BackendFeatureCatalog.h"
#include "daemon/service/IPCReplies.h"

namespace quillmar::node {

GraphStatusReadings::GraphStatusReadings(wiring::CoreGraph& core) : core_(core) {}

bool GraphStatusReadings::recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::Duration now) {
    auto& gate = core_.ownershipGate();
    // The lease names the process the kernel identified at accept, never a bare pid.
    if (caller.identity) return gate.recordDebugHeartbeat(*caller.identity, now);
    return caller.pid && gate.recordDebugHeartbeat(static_cast<pid_t>(*caller.pid), now);
}

std::optional<nlohmann::json> GraphStatusReadings::helperFailureHeartbeatState() {
    return core_.chargeLimiter().helperFailureHeartbeatState();
}

hardware::CPUSensorSnapshot GraphStatusReadings::readCPUSensorSnapshot(platform::Clock::Duration uptime) {
    return core_.sensors().readCPUSensorSnapshot(uptime);
}

int GraphStatusReadings::readFanRPM(int fanIndex) {
    return core_.sensors().readFanRPM(fanIndex);
}

// What the tick read last: a client never waits for a pmset run or the SMC.
std::optional<int> GraphStatusReadings::batteryPercentage() {
    return core_.readings().lastBatteryPercentage();
}

// Processor load and memory come from the kernel at once; the battery's part from what the
// power sources last told the tick.
nlohmann::json GraphStatusReadings::systemSnapshot() {
    return core_.systemMonitor().snapshotResponse();
}

hardware::BackendPowerSourceInfo GraphStatusReadings::readPowerSource() {
    return core_.readings().lastPowerSource();
}

nlohmann::json GraphStatusReadings::hardwareProfile() {
    if (auto kept = core_.hardwareProfile().keptResponse()) return std::move(*kept);
    // Before the first tick has read the machine there is nothing to tell yet; the app asks
    // again.
    return {{"status", "error"},
            {"code", "ERR_HARDWARE_UNAVAILABLE"},
            {"message", "the hardware has not been read yet; try again shortly"}};
}

// Some 9 KB of text that never changes: built once, not on the runtime-control queue for
// every request.
std::string GraphStatusReadings::featureCatalogReply() {
    static const std::string reply = service::jsonResponse(hardware::BackendFeatureCatalog::response());
    return reply;
}

}  // namespace quillmar::node
