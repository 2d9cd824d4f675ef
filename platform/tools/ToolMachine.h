#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/smc/SMCConnection.h"

namespace quillmar::platform {

// The machine as a stand-in tool asks it: its SMC user client and the simulator's requests
// (power sources, power settings, …). The simulator hands one to the tools it answers for, the
// kernel tools one over the kernel's machine (HostToolMachine); tests hand in their own.
class ToolMachine {
public:
    virtual ~ToolMachine() = default;

    virtual SMCConnection& smc() = 0;
    // One simulator request; absent with `error` set when it could not be asked at all.
    virtual std::optional<nlohmann::json> request(const nlohmann::json& request, std::string& error) = 0;
    // Puts the displays to sleep; false with `error` set where the machine has no way to. The
    // simulated Mac has no displays, so there is nothing to do.
    virtual bool sleepDisplays(std::string& error) {
        (void)error;
        return true;
    }
};

}  // namespace quillmar::platform
