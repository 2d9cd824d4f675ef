#include "daemon/node/GraphStatusReadings.h"

#include <sys/types.h>

#include <chrono>

#include "daemon/hardware/BackendFeatureCatalog.h"

namespace quillmar::node {

GraphStatusReadings::GraphStatusReadings(wiring::CoreGraph& core)
    : core_(core),
      batteryPercentage_([&core] { return core.sensors().getBatteryPercentage(); }, platform::SystemClock::shared(),
                         std::chrono::seconds(1)) {}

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

std::optional<int> GraphStatusReadings::batteryPercentage() {
    return batteryPercentage_();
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

nlohmann::json GraphStatusReadings::featureCatalog() {
    return hardware::BackendFeatureCatalog::response();
}

}  // namespace quillmar::node
