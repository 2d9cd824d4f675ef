#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/hwsim/MachineProfile.h"

namespace quillmar::platform {

// Command line of the simulator:
//   quillmar-hwsim [serve] [--socket PATH] [--model laptop|desktop|fanless]
//                  [--key-style modern|legacy] [--fan-unlock-required] [--time-scale X]
//                  [--state-file PATH]
//   quillmar-hwsim ctl [--socket PATH] COMMAND …   (see HwsimCtl)
struct HwsimOptions {
    std::filesystem::path socket;  // default: HwsimProtocol::defaultSocketPath()
    MachineProfile profile = MachineProfile::laptop();
    double timeScale = 1.0;
    std::optional<std::filesystem::path> stateFile;

    // Absent with `error` set when the arguments (after the program name) are not valid.
    static std::optional<HwsimOptions> parse(const std::vector<std::string>& arguments, std::string& error);
    static const char* usage();
};

}  // namespace quillmar::platform
