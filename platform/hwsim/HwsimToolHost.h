#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hwsim/SimulationDriver.h"

namespace quillmar::platform {

// The stand-in tools the simulator answers for ("smc", "pmset"): their programs are thin
// clients (ToolClient) that send their arguments in one tool frame (HwsimProtocol) and print
// what comes back, so a run costs one exchange and no start-up of the tool's own code.
class HwsimToolHost {
public:
    // The reply to a tool frame, the tool run with the privileges of the client that sent it;
    // absent when the frame is malformed.
    static std::optional<std::string> answer(std::string_view payload, SimulationDriver& driver, bool privileged);
};

}  // namespace quillmar::platform
