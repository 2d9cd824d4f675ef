#pragma once

#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// `quillmar-hwsim ctl`: drives a running simulator for demos and end-to-end scenarios.
//   status                                      the machine's state as JSON
//   load PERCENT                                CPU load, 0-100
//   adapter on|off                              plug or unplug the power adapter
//   battery percent N                           state of charge, 0-100
//   battery temperature CELSIUS|auto            hold the battery at a temperature, or let it follow the model
//   key fail KEY [reads|writes|all] [COUNT] [transport]
//                                               make accesses of a key fail (COUNT calls, default until restored;
//                                               "transport" fails the kernel call instead of the firmware)
//   key remove KEY                              the key disappears (key not found)
//   key restore KEY                             clear failures, bring the key back
//   clock pause|resume                          freeze or release simulated time
//   clock step SECONDS                          advance simulated time (also while paused)
// Exit status: 0 done, 1 the simulator refused or could not be reached, 2 usage error.
class HwsimCtl {
public:
    // `arguments` are those after "ctl"; a leading "--socket PATH" overrides `socket`.
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   std::filesystem::path socket);

    // The request a command line stands for; absent with `error` set when it is not valid.
    static std::optional<nlohmann::json> requestFor(const std::vector<std::string>& command, std::string& error);

    static const char* usage();
};

}  // namespace quillmar::platform
