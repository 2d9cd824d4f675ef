#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/tools/ToolContext.h"

namespace quillmar::platform {

// The `battery` stand-in, as the daemon drives it:
//   battery maintain LIMIT [--force-discharge]   start the background loop that holds the
//                                                charge at LIMIT (1-100) (with the adapter
//                                                switched off: the safety drain) and return
//   battery maintain stop                        stop the loop, give charging back to the system
//   battery adapter on                           power the machine from the adapter again
//   battery charging on                          allow charging again
//   battery visudo [USER]                        (as root) write the sudoers rule of the tool's
//                                                privileged SMC writes for USER (BatterySudoWriter)
// The loop runs as a detached worker whose command line is the tool's path followed by
// "maintain_synchronous LIMIT" (or "discharge LIMIT" for the drain); its process id is kept in
// "~/.battery/quillmar.maintain.pid" (or "quillmar.discharge.pid") and its output goes to
// "~/.battery/battery.log". Exit status 0 on success, 1 when the machine could not be
// driven, 2 for a command it does not know.
class BatteryTool {
public:
    struct Invocation {
        std::string invokedPath;           // the worker's command line starts with it
        std::filesystem::path executable;  // what the worker runs (this program)
    };

    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const ToolContext& context, const Invocation& invocation);

    static std::filesystem::path stateFolder(const ToolContext& context);  // "~/.battery"
};

}  // namespace quillmar::platform
