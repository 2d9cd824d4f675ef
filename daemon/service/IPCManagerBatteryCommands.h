#pragma once

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::policy {
class ChargeControl;
class PolicyEngine;
}  // namespace quillmar::policy

namespace quillmar::service {

struct BatteryCommandServices {
    policy::PolicyEngine& engine;
    // The charge limiter, whose last apply record (its "status" and helper failure summary)
    // colours the power-policy reply.
    policy::ChargeControl& charge;
    // When the hardware last answered the daemon ("hardware_answered_at": seconds since 1970, or
    // null), carried by the power-policy reply: a read that hangs leaves the battery figures as
    // they were until it gives up, and the app tells by this that they are old meanwhile.
    std::function<nlohmann::json()> hardwareAnsweredAt = [] { return nlohmann::json(nullptr); };
};

// "set_charge_limit", "set_battery_config", "request_one_time_full_charge",
// "get_power_policy_state" and "set_system_sleep_disabled".
void registerBatteryCommands(IPCCommandTable& table, BatteryCommandServices services);

}  // namespace quillmar::service
