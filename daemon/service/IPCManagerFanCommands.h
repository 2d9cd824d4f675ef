#pragma once

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::policy {
class CollisionArbitrator;
class PolicyEngine;
}  // namespace quillmar::policy

namespace quillmar::service {

struct FanCommandServices {
    policy::PolicyEngine& engine;
    // Commits direct fan targets at once (mode and speed commands).
    policy::CollisionArbitrator& arbitrator;
};

// "set_fan_mode", "set_fan_rpm", "set_fan_curve", "set_fan_config",
// "set_smart_target_config" and "set_survival_throttling".
void registerFanCommands(IPCCommandTable& table, FanCommandServices services);

}  // namespace quillmar::service
