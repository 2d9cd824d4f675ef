#pragma once

#include <nlohmann/json.hpp>

#include "platform/hwsim/SimulationDriver.h"

namespace quillmar::platform {

// The JSON requests quillmar-hwsim answers besides SMC calls. Reading the machine (its
// description, power sources, power settings, status) is open to every local user, as on a
// Mac; changing anything needs a privileged peer (root or the simulator's own user).
//
//   {"cmd": "machine" | "power_sources" | "power_settings" | "status"}
//   {"cmd": "set_load", "percent": 0…100}
//   {"cmd": "set_adapter", "connected": bool}
//   {"cmd": "set_battery_percent", "percent": 0…100}
//   {"cmd": "set_battery_temperature", "celsius": -20…90 or null (follow the model)}
//   {"cmd": "fail_key", "key": "CHTE", "access": "reads"|"writes"|"all", "count": n or null,
//    "transport": bool}
//   {"cmd": "remove_key" | "restore_key", "key": "BCLM"}
//   {"cmd": "clock", "action": "pause" | "resume"}
//   {"cmd": "clock_step", "seconds": 0…86400}
//   {"cmd": "set_sleep_disabled", "disabled": bool}
//
// Replies carry "status" "ok" or "error" with a "message".
class HwsimCommands {
public:
    static nlohmann::json handle(SimulationDriver& driver, const nlohmann::json& request, bool privileged);
};

}  // namespace quillmar::platform
