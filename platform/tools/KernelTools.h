#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/simlink/HostHardware.h"
#include "platform/tools/ToolOutput.h"

namespace quillmar::platform {

// The program the `smc` and `pmset` programs hand their runs to where the host root has a
// "/sys" (ToolClient). HostHardware's rule, the daemon's own, chooses: on the kernel's machine
// the tool runs here over it (HostToolMachine); otherwise the simulator is asked, as the
// programs themselves do.
class KernelTools {
public:
    // argv: "kernel-tools" TOOL ARGUMENTS…; returns the tool's exit status.
    static int main(int argc, char** argv);
    // One run of `tool` ("smc", "pmset") on the kernel's machine; absent when the rule gives
    // the simulated Mac (or the tool is not one of these).
    static std::optional<ToolOutput> run(const std::string& tool, const std::vector<std::string>& arguments,
                                         HostHardware& hardware);
};

}  // namespace quillmar::platform
