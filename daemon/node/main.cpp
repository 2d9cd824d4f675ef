// quillmar-node: the root daemon, its self-test runners and its update steps in one program.
// The switches are tested in a fixed order and the first one present decides; every switch
// is handled before anything of the service is touched. This is the daemon's composition
// root: the host root is resolved here once and every part is built from it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/node/DaemonSmokeSwitches.h"
#include "daemon/node/DaemonStartup.h"
#include "daemon/node/ProductionDaemon.h"
#include "daemon/node/ProductionInstaller.h"
#include "daemon/update/UpdateSubcommands.h"
#include "platform/core/HostRoot.h"

int main(int argc, char** argv) {
    using namespace quillmar::node;
    const std::vector<std::string> args(argv, argv + argc);
    const auto root = quillmar::platform::HostRoot::fromEnvironment();
    // Leaked on purpose, as the service below: it lives until the process ends.
    auto* installer = new ProductionInstaller(root);
    const auto updateInstaller = [installer]() -> quillmar::update::UpdateInstaller& { return installer->get(); };

    if (auto status = DaemonStartup::runVersionSwitch(args, std::cout)) return *status;
    if (auto status =
            DaemonSmokeSwitches::runSmokeSwitchIfRequested(args, root, updateInstaller, std::cout, std::cerr)) {
        std::exit(*status);
    }

    // ---- Update switches ("--update-…"): after the self-test switches, before the service.
    if (auto status = quillmar::update::runUpdateSubcommandIfRequested(updateInstaller, args, std::cout, std::cerr)) {
        std::exit(*status);
    }

    // Leaked on purpose: the service's queues and timers run until the process ends and must
    // never call into destroyed objects during static destruction.
    auto* daemon = new ProductionDaemon(root, installer->get());
    DaemonStartup::runService(daemon->startupSteps());
}
