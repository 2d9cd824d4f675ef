#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/service/IPCCommandTable.h"
#include "platform/core/Clock.h"

namespace quillmar::service {

// What the status commands read and renew besides the policy engine.
class StatusReadings {
public:
    virtual ~StatusReadings() = default;

    // Renews the debug app's lease for the caller at `now` (the clock's uptime); false when the
    // caller holds none.
    virtual bool recordDebugHeartbeat(const IPCCaller& caller, platform::Clock::Duration now) = 0;
    // The open battery helper incident's fields, absent when none is open.
    virtual std::optional<nlohmann::json> helperFailureHeartbeatState() = 0;
    virtual hardware::CPUSensorSnapshot readCPUSensorSnapshot(platform::Clock::Duration uptime) = 0;
    // 0 when unknown.
    virtual int readFanRPM(int fanIndex) = 0;
    // Absent when unknown.
    virtual std::optional<int> batteryPercentage() = 0;
    // The whole "get_system_snapshot" reply.
    virtual nlohmann::json systemSnapshot() = 0;
    virtual hardware::BackendPowerSourceInfo readPowerSource() = 0;
    virtual nlohmann::json hardwareProfile() = 0;
    // The whole "get_backend_feature_catalog" reply. The catalogue is fixed for the life of
    // the program, so the reply may be built once.
    virtual std::string featureCatalogReply() = 0;
};

}  // namespace quillmar::service
