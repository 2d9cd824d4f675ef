#pragma once

#include "daemon/service/StatusReadings.h"
#include "daemon/wiring/CoreGraph.h"

namespace quillmar::node {

// The status commands' readings from the core graph: the ownership gate's debug lease, the
// charge limiter's helper incident, the machine's sensors and power, the system monitor and
// the hardware profile.
class GraphStatusReadings final : public service::StatusReadings {
public:
    explicit GraphStatusReadings(wiring::CoreGraph& core);

    bool recordDebugHeartbeat(const service::IPCCaller& caller, platform::Clock::Duration now) override;
    std::optional<nlohmann::json> helperFailureHeartbeatState() override;
    hardware::CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) override;
    int readFanRPM(int fanIndex) override;
    std::optional<int> batteryPercentage() override;
    nlohmann::json systemSnapshot() override;
    hardware::BackendPowerSourceInfo readPowerSource() override;
    nlohmann::json hardwareProfile() override;
    std::string featureCatalogReply() override;

private:
    wiring::CoreGraph& core_;
};

}  // namespace quillmar::node
