#pragma once

#include <filesystem>
#include <string_view>

#include "platform/core/ConsoleLog.h"
#include "platform/security/SocketConnector.h"

namespace quillmar::shared {

// How the programs that speak to the daemon (the app, the recovery app, the demo client) come
// by their connections. They are installed set-group-ID to the socket's group, and use the
// group for that alone: first thing in main, while the program has a single thread, start()
// forks a connector that keeps the group and connects to the daemon's socket on request
// (platform::SocketConnector), then gives the group up for good in the program itself
// (platform::GroupPrivilege). Everything after runs with the user's own ids: the user's other
// processes can be looked at, and files in the home belong to the user's group. Under a private
// host root, where nothing is set-group-ID, the same happens with no group to give up, so the
// tests and the demo go the production way. The daemon grants an app's rights only over a
// connection a connector made, to the connector's parent.
class DaemonConnector {
public:
    // Starts the connector for `socketPath` and gives the group up. A connector that cannot be
    // started is said on `log` (the daemon is then out of reach); a group that cannot be given up
    // ends the program there, with status 1, before it does anything with it.
    static void start(std::string_view program, const std::filesystem::path& socketPath,
                      const platform::ConsoleLog& log = platform::ConsoleLog::standard());

    // This process's connector; null before start() or when it could not be started.
    static const platform::SocketConnector* ofThisProcess();
};

}  // namespace quillmar::shared
