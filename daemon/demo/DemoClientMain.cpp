// quillmar-demo-client: sends socket commands to the daemon the way the app does, one JSON
// request per connection, and prints each reply on its own line. The daemon accepts changes
// only from a signed app, so the development build signs this program with the app's identity;
// builds signed with a publisher key leave it out.
//
//   quillmar-demo-client [--socket PATH] REQUEST_JSON...
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

namespace {

using quillmar::shared::DaemonSocketExchange;

constexpr std::chrono::seconds kTimeout{10};

// One exchange; absent with `error` set when the daemon could not be reached or is not who it
// should be (a listener of another user than root or ourselves gets nothing).
std::optional<std::string> exchange(const std::string& socketPath, const std::string& request, std::string& error) {
    DaemonSocketExchange::Endpoint endpoint;
    endpoint.socketPath = socketPath;
    endpoint.listenerUids = {0, ::geteuid()};
    endpoint.connector = quillmar::shared::DaemonConnector::ofThisProcess();
    auto result = DaemonSocketExchange::exchange(endpoint, request, kTimeout);
    using Status = DaemonSocketExchange::Status;
    switch (result.status) {
        case Status::socketFailed:
            error = result.detail;
            return std::nullopt;
        case Status::connectFailed:
            error = "cannot connect to " + socketPath + ": " + result.detail;
            return std::nullopt;
        case Status::peerRejected:
            error = "the listener at " + socketPath + " is not the daemon's user";
            return std::nullopt;
        case Status::writeFailed:
            error = "send failed: " + result.detail;
            return std::nullopt;
        case Status::replyTooLarge:
            error = "no reply: the reply is too large";
            return std::nullopt;
        case Status::completed:
            break;
    }
    if (result.timedOut || !result.detail.empty()) {
        error = "no reply: " + (result.detail.empty() ? std::string("timed out") : result.detail);
        return std::nullopt;
    }
    return std::move(result.reply);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socketPath = quillmar::platform::hostPath(DaemonSocketExchange::kMacPath).string();
    if (args.size() >= 2 && args[0] == "--socket") {
        socketPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << "usage: quillmar-demo-client [--socket PATH] REQUEST_JSON...\n";
        return 2;
    }
    // Installed set-group-ID as the app is, it opens the socket as the app does.
    quillmar::shared::DaemonConnector::start("quillmar-demo-client", socketPath);
    int status = 0;
    for (const auto& request : args) {
        std::string error;
        auto reply = exchange(socketPath, request, error);
        if (!reply) {
            std::cerr << "quillmar-demo-client: " << error << "\n";
            status = 1;
            continue;
        }
        std::cout << *reply << "\n";
    }
    return status;
}
