#include "shared/DaemonLink/DaemonConnector.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/core/ProcessEnvironment.h"
#include "platform/security/GroupPrivilege.h"

namespace quillmar::shared {
namespace {

// Never destroyed: code that still asks for a connection while the process ends must find it,
// and the connector ends with the process anyway.
std::atomic<const platform::SocketConnector*> connector{nullptr};

}  // namespace

void DaemonConnector::start(std::string_view program, const std::filesystem::path& socketPath,
                            const platform::ConsoleLog& log) {
    std::string why;
    if (auto started = platform::SocketConnector::start(socketPath, &why)) {
        connector.store(started.release());
    } else {
        log.log(program, "cannot start the connector to the daemon's socket (" + why + "); the daemon is out of reach");
    }
    if (const auto failed =
            platform::GroupPrivilege::giveUpForGood(platform::ProcessEnvironment::current().secureExecution())) {
        log.log(program, *failed);
        std::exit(1);
    }
}

const platform::SocketConnector* DaemonConnector::ofThisProcess() {
    return connector.load();
}

}  // namespace quillmar::shared
