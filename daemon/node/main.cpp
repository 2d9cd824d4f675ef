// quillmar-node: the root daemon, its self-test runners and its update steps in one program.
// The switches are tested in a fixed order and the first one present decides; every switch
// is handled before anything of the service is touched.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/node/DaemonSmokeSwitches.h"
#include "daemon/node/DaemonStartup.h"
#include "daemon/update/UpdateSubcommands.h"

int main(int argc, char** argv) {
    using namespace quillmar::node;
    const std::vector<std::string> args(argv, argv + argc);

    if (auto status = DaemonStartup::runVersionSwitch(args, std::cout)) return *status;
    if (auto status = DaemonSmokeSwitches::runSmokeSwitchIfRequested(args, std::cout, std::cerr)) {
        std::exit(*status);
    }

    // ---- Update switches ("--update-…"): after the self-test switches, before the service.
    if (auto status = quillmar::update::runUpdateSubcommandIfRequested(args, std::cout, std::cerr)) {
        std::exit(*status);
    }

    DaemonStartup::runService();
}
