#pragma once

#include <string>
#include <utility>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "platform/core/SerialQueue.h"

namespace quillmar::testing {

// A daemon client on serial lanes of its own, as the app runs it: for tests about threads (a
// stalled command beside the heartbeat) and for the end-to-end tests. The lanes are members,
// so they stop (running what is due) before the client itself goes.
class SerialLaneDaemonClient final : public controlcore::DaemonClient {
public:
    SerialLaneDaemonClient(Configuration configuration, platform::DispatchQueue& mainQueue,
                           controlcore::AppNotificationCenter& notifications,
                           const controlcore::AppConsole& console = controlcore::AppConsole::standard())
        : DaemonClient(std::move(configuration), {commands_, heartbeat_}, mainQueue, notifications, console) {}

private:
    platform::SerialQueue commands_{std::string(commandLaneLabel)};
    platform::SerialQueue heartbeat_{std::string(heartbeatLaneLabel)};
};

}  // namespace quillmar::testing
