#pragma once

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::policy {
class CollisionArbitrator;
class PolicyEngine;
}  // namespace quillmar::policy

namespace quillmar::service {

struct FanCommandServices {
    policy::PolicyEngine* engine = nullptr;
    // Commits direct fan targets at once (mode and speed commands).
    policy::CollisionArbitrator* arbitrator = nullptr;
};

// "set_fan_mode", "set_fan_rpm", "set_fan_curve", "set_fan_config",
// "set_smart_target_config" and "set_survival_throttling".
void registerFanCommands(IPCCommandTable& table, FanCommandServices services);
// The same on the daemon's shared engine and arbitrator.
void registerFanCommands(IPCCommandTable& table);

}  // namespace quillmar::service
