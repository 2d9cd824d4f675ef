#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "daemon/service/IPCCommandTable.h"

namespace quillmar::policy {
class PolicyEngine;
}

namespace quillmar::service {

struct BatteryCommandServices {
    policy::PolicyEngine* engine = nullptr;
    // The charge limiter's last apply record (its "status" and helper failure summary colour
    // the power-policy reply).
    std::function<nlohmann::json()> lastChargeApply;
};

// "set_charge_limit", "set_battery_config", "request_one_time_full_charge",
// "get_power_policy_state" and "set_system_sleep_disabled".
void registerBatteryCommands(IPCCommandTable& table, BatteryCommandServices services);
// The same on the daemon's shared engine and charge limiter.
void registerBatteryCommands(IPCCommandTable& table);

}  // namespace quillmar::service
