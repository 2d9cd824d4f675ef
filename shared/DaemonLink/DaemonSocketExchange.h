#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {
class SocketConnector;
}

namespace quillmar::shared {

// One request and one reply over a fresh connection to the daemon's Unix socket, the way every
// client of the daemon speaks to it: the app, the recovery app, the update wing's health probes
// and the demo client. The apps and the demo client get their connection from their connector.
//
// Everything (connect, write, read) shares one deadline, so a daemon that stalls at any step
// holds the caller for at most the command's time-out. The request is followed by a
// half-close, which tells the daemon the request is complete. The reply is read until the
// daemon closes the connection, the deadline passes or the reply outgrows `replyLimit`: a
// reply that arrives in several segments is read whole.
class DaemonSocketExchange {
public:
    // The socket's Mac path, resolved through the host root by each program.
    static constexpr const char* kMacPath = "/tmp/quillmar_daemon.sock";

    struct Endpoint {
        std::filesystem::path socketPath;
        // The listener must run as one of these users (checked with the kernel's peer
        // credentials before anything is sent), so a process that took over the socket path
        // never sees a request: the daemon's user, root in production and the current user
        // under a private host root.
        std::vector<uid_t> listenerUids{0};
        std::size_t replyLimit = 4 * 1024 * 1024;
        // The program's connector (DaemonConnector): when it serves `socketPath`, the
        // connection is the connector's, as a program set-group-ID to the socket's group must
        // make it.
        const platform::SocketConnector* connector = nullptr;
    };

    enum class Status {
        // `reply` holds what was read before close or the deadline (may be empty); also a reply
        // the daemon gave and closed on before the request was written whole (it was busy)
        completed,
        socketFailed,   // no socket could be created
        connectFailed,  // nobody listens, the path is missing or unreachable, or connect timed out
        peerRejected,   // the listener is not the daemon's user; nothing was sent
        writeFailed,    // the request could not be written whole
        replyTooLarge,  // the reply grew beyond `replyLimit`
    };

    struct Result {
        Status status = Status::socketFailed;
        std::string reply;
        bool timedOut = false;         // the deadline passed while reading
        std::optional<uid_t> peerUid;  // the listener's user, when it could be read
        std::string detail;            // the system's reason, for the log line

        // The daemon answered and closed within the deadline: `reply` is its whole answer.
        bool answered() const { return status == Status::completed && !timedOut; }
        // Whatever was written may have reached the daemon; only a connection that never took
        // a byte certainly did not.
        bool requestMayHaveArrived() const {
            return status == Status::completed || status == Status::writeFailed || status == Status::replyTooLarge;
        }
    };

    static Result exchange(const Endpoint& endpoint, std::string_view request, std::chrono::milliseconds timeout);
    // Several requests at once, each on a connection of its own (a program with a connector
    // takes them from it in one request), all written before any reply is read and all
    // bounded by the one deadline. The results in the requests' order.
    static std::vector<Result> exchangeAll(const Endpoint& endpoint, const std::vector<std::string>& requests,
                                           std::chrono::milliseconds timeout);
};

}  // namespace quillmar::shared
