#pragma once

#include <nlohmann/json.hpp>

namespace quillmar::testing {

// What the daemon's battery policy reads back with the charge limit on at 80 %, the charge
// protector on and the safety drain off; the rest as the test gives it.
struct LimitOnState {
    int batteryPercent = 76;
    bool heatProtection = false;
    double maxBatteryTemp = 38.0;
    // Whether the reply carries the outcome of the last charge change, a success.
    bool lastApplySucceeded = false;
};

inline nlohmann::json limitOnReply(const LimitOnState& state = {}) {
    nlohmann::json reply{{"status", "ok"},
                         {"charge_limit_enabled", true},
                         {"target_charge_limit", 80},
                         {"charge_protector_enabled", true},
                         {"safety_drain_enabled", false},
                         {"safety_drain_target_mode", "charge_limit"},
                         {"heat_protection_enabled", state.heatProtection},
                         {"max_battery_temp", state.maxBatteryTemp},
                         {"battery_percent", state.batteryPercent}};
    if (state.lastApplySucceeded) reply["last_charge_apply"] = {{"status", "success"}};
    return reply;
}

}  // namespace quillmar::testing
