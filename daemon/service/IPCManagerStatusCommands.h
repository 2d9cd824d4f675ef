#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "daemon/hardware/BackendPowerSourceInfo.h"
#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/service/IPCCommandTable.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {
class PolicyEngine;
}

namespace quillmar::service {

// What the status commands read and drive besides the policy engine.
struct StatusCommandServices {
    policy::PolicyEngine* engine = nullptr;
    // Renews the debug app's lease for the caller; false when the caller holds none.
    std::function<bool(const IPCCaller& caller, platform::Clock::WallTime now)> recordDebugHeartbeat;
    // The open battery helper incident's fields, absent when none is open.
    std::function<std::optional<nlohmann::json>()> helperFailureHeartbeatState;
    std::function<hardware::CPUSensorSnapshot(platform::Clock::WallTime now)> readCPUSensorSnapshot;
    std::function<int(int fanIndex)> readFanRPM;
    std::function<std::optional<int>()> batteryPercentage;  // absent: unknown
    // The whole "get_system_snapshot" reply.
    std::function<nlohmann::json()> systemSnapshot;
    std::function<hardware::BackendPowerSourceInfo()> readPowerSource;
    std::function<nlohmann::json()> hardwareProfile;
    std::function<nlohmann::json()> featureCatalog;
};

// "app_heartbeat", "reset_to_vanilla", "get_status", "get_system_snapshot",
// "get_power_source_info", "get_hardware_profile" and "get_backend_feature_catalog".
// (The ownership commands of the same family are registered by
// registerRuntimeOwnershipCommands, because admission answers them early.)
void registerStatusCommands(IPCCommandTable& table, StatusCommandServices services);
// The same on the daemon's shared objects.
void registerStatusCommands(IPCCommandTable& table);

}  // namespace quillmar::service
