#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tools/ToolContext.h"

namespace quillmar::platform {

// The `system_profiler` stand-in for the hardware overview of the simulated Mac:
//   system_profiler SPHardwareDataType -json [-detailLevel mini]
//       {"SPHardwareDataType": [{"_name": "hardware_overview", "machine_name": …,
//         "machine_model": …, "chip_type": …, "physical_memory": …}]}
//   system_profiler SPHardwareDataType
//       the same as text lines "Model Name: …", "Model Identifier: …", "Chip: …", "Memory: …"
// Exit status 1 when the simulated Mac cannot be reached or the arguments ask for more.
class SystemProfilerTool {
public:
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const ToolContext& context);
    static nlohmann::json hardwareOverview(const nlohmann::json& machine);
    static std::string hardwareText(const nlohmann::json& machine);
};

}  // namespace quillmar::platform
