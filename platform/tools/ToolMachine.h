#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/smc/SMCConnection.h"

namespace quillmar::platform {

// The simulated Mac as a stand-in tool asks it: its SMC user client and the simulator's
// requests (power sources, power settings, …). The simulator hands one to the tools it
// answers for; tests hand in their own.
class ToolMachine {
public:
    virtual ~ToolMachine() = default;

    virtual SMCConnection& smc() = 0;
    // One simulator request; absent with `error` set when it could not be asked at all.
    virtual std::optional<nlohmann::json> request(const nlohmann::json& request, std::string& error) = 0;
};

}  // namespace quillmar::platform
