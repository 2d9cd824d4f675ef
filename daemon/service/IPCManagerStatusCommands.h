#pragma once

#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/StatusReadings.h"

namespace quillmar::policy {
class PolicyEngine;
}

namespace quillmar::service {

// What the status commands read and drive.
struct StatusCommandServices {
    policy::PolicyEngine& engine;
    StatusReadings& readings;
};

// "app_heartbeat", "reset_to_vanilla", "get_status", "get_system_snapshot",
// "get_power_source_info", "get_hardware_profile" and "get_backend_feature_catalog".
// (The ownership commands of the same family are registered by
// registerRuntimeOwnershipCommands, because admission answers them early.)
void registerStatusCommands(IPCCommandTable& table, StatusCommandServices services);

}  // namespace quillmar::service
