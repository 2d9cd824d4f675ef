#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tools/ToolMachine.h"
#include "platform/tools/ToolOutput.h"

namespace quillmar::platform {

// The `pmset` stand-in, as the product calls it:
//   pmset -g batt            the power source line and the battery line:
//                              "Now drawing from 'AC Power'"
//                              " -InternalBattery-0 (id=4653155)\t85%; charging; 1:05 remaining present: true"
//                            (a Mac without a battery prints the first line only)
//   pmset -g                 the settings, with the line "SleepDisabled" and 0 or 1
//   pmset disablesleep 0|1   sets the system's sleep-disable flag
//   pmset displaysleepnow    puts the displays to sleep (nothing to do on the simulated Mac)
// Exit status 0 on success, 1 when the simulated Mac cannot be reached or refuses. The
// simulator runs it for the `pmset` program (ToolClient), which says "pmset: cannot reach the
// power management service: …" and exits 1 when there is no simulator to ask.
class PmsetTool {
public:
    static ToolOutput run(const std::vector<std::string>& arguments, ToolMachine& machine);
    // The "-g batt" report for a list of power-source descriptions.
    static std::string batteryReport(const nlohmann::json& sources);
};

}  // namespace quillmar::platform
