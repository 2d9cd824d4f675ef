#include "shared/DaemonLink/DaemonSocketExchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/core/BlockingCall.h"
#include "platform/security/PeerCredentials.h"
#include "platform/security/SocketConnector.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::shared {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// Bounds the blocking connect and send calls by what is left of the deadline. A zero timeval
// would mean "wait forever", so at least one millisecond is set.
bool setSendTimeout(int fd, std::chrono::milliseconds left) {
    if (left.count() < 1) left = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::string systemReason(int error) {
    return std::strerror(error);
}

using Result = DaemonSocketExchange::Result;
using Status = DaemonSocketExchange::Status;
using Endpoint = DaemonSocketExchange::Endpoint;

// Each step of the exchange returns false once it has recorded why it failed.
bool fail(Result& result, Status status, std::string detail) {
    result.status = status;
    result.detail = std::move(detail);
    return false;
}

bool connectTo(int fd, const Endpoint& endpoint, Clock::time_point deadline, Result& result) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = endpoint.socketPath.string();
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return fail(result, Status::connectFailed, "socket path does not fit a socket address");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    setSendTimeout(fd, remaining(deadline));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(result, Status::connectFailed, systemReason(errno));
    return true;
}

// Who listens is taken from the kernel, before a single byte of the request goes out.
bool listenerIsExpected(int fd, const Endpoint& endpoint, Result& result) {
    const auto peer = platform::PeerCredentials::fromSocket(fd);
    if (!peer) return fail(result, Status::peerRejected, "peer credentials unavailable");
    const platform::PeerCredentials& credentials = *peer;
    result.peerUid = credentials.uid;
    // A listener whose process the kernel cannot name is not one this client can vouch for.
    if (credentials.pid <= 0) return fail(result, Status::peerRejected, "listener process unknown");
    const auto& expected = endpoint.listenerUids;
    if (std::find(expected.begin(), expected.end(), credentials.uid) != expected.end()) return true;
    std::string detail = "listener runs as uid " + std::to_string(credentials.uid) + ", expected uid ";
    for (std::size_t i = 0; i < expected.size(); ++i) detail += (i == 0 ? "" : " or ") + std::to_string(expected[i]);
    return fail(result, Status::peerRejected, std::move(detail));
}

bool writeRequest(int fd, std::string_view request, Clock::time_point deadline, Result& result) {
    std::size_t written = 0;
    while (written < request.size()) {
        setSendTimeout(fd, remaining(deadline));
        // MSG_NOSIGNAL: a daemon that closes early must not kill the app with SIGPIPE.
        const ssize_t sent = ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return fail(result, Status::writeFailed, sent < 0 ? systemReason(errno) : "nothing written");
        written += static_cast<std::size_t>(sent);
    }
    // The daemon reads until our write side closes, so it never waits for more request bytes.
    ::shutdown(fd, SHUT_WR);
    return true;
}

// One read of a reply whose bytes are waiting: false once the reply is over (the daemon closed,
// the read failed or the reply outgrew its limit), with the result's status set.
bool readMore(int fd, const Endpoint& endpoint, Result& result) {
    char buffer[8192];
    ssize_t received;
    do {
        received = ::recv(fd, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received > 0) {
        result.reply.append(buffer, static_cast<std::size_t>(received));
        if (result.reply.size() <= endpoint.replyLimit) return true;
        result.status = Status::replyTooLarge;
        result.reply.clear();
        return false;
    }
    if (received < 0) result.detail = systemReason(errno);
    result.status = Status::completed;  // closed by the daemon: the reply is complete
    return false;
}

// Reads until the daemon closes, the deadline passes or the reply outgrows its limit.
void readReply(int fd, const Endpoint& endpoint, Clock::time_point deadline, Result& result) {
    while (true) {
        const auto left = remaining(deadline);
        if (left.count() == 0) {
            result.timedOut = true;
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            result.detail = systemReason(errno);
            break;
        }
        if (ready == 0) {
            result.timedOut = true;
            break;
        }
        if (!readMore(fd, endpoint, result)) return;
    }
    result.status = Status::completed;
}

// After a failed write: a daemon that turns a connection away (too busy) answers and closes
// without reading the request, so the write fails while its answer already waits in our
// socket. Taken only when the daemon has closed, so that the answer is known to be whole.
void readWaitingReply(int fd, const Endpoint& endpoint, Result& result) {
    std::string waiting;
    char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received > 0) {
            waiting.append(buffer, static_cast<std::size_t>(received));
            if (waiting.size() > endpoint.replyLimit) return;
            continue;
        }
        // Closed, or reset because our unread request was in its socket when it closed.
        const bool closed = received == 0 || errno == ECONNRESET || errno == EPIPE;
        if (!closed || waiting.empty()) return;
        result.status = Status::completed;
        result.reply = std::move(waiting);
        return;
    }
}

// A connection whose request is written and whose reply is still being read.
struct Pending {
    platform::UniqueFd socket;
    std::size_t index = 0;  // the request's place
};

// The steps before the reply, for one request on its connection: false when they ended the
// exchange (recorded in `result`).
bool sendOn(int socket, const Endpoint& endpoint, std::string_view request, Clock::time_point deadline,
            Result& result) {
    if (!listenerIsExpected(socket, endpoint, result)) return false;
    if (writeRequest(socket, request, deadline, result)) return true;
    readWaitingReply(socket, endpoint, result);
    return false;
}

bool connectorServes(const Endpoint& endpoint) {
    return endpoint.connector && endpoint.connector->socketPath() == endpoint.socketPath;
}

platform::UniqueFd connectDirectly(const Endpoint& endpoint, Clock::time_point deadline, Result& result) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        fail(result, Status::socketFailed, systemReason(errno));
        return {};
    }
    if (!connectTo(socket.get(), endpoint, deadline, result)) return {};
    return socket;
}

}  // namespace

DaemonSocketExchange::Result DaemonSocketExchange::exchange(const Endpoint& endpoint, std::string_view request,
                                                            std::chrono::milliseconds timeout) {
    platform::BlockingCall blocking{"daemon socket round trip", endpoint.socketPath.native()};
    Result result;
    const auto deadline = Clock::now() + timeout;

    platform::UniqueFd socket;
    if (connectorServes(endpoint)) {
        auto connection = endpoint.connector->connect(deadline);
        if (!connection.socket) {
            fail(result, Status::connectFailed, systemReason(connection.error));
            return result;
        }
        socket = std::move(connection.socket);
    } else {
        socket = connectDirectly(endpoint, deadline, result);
        if (!socket) return result;
    }
    if (!sendOn(socket.get(), endpoint, request, deadline, result)) return result;
    readReply(socket.get(), endpoint, deadline, result);
    return result;
}

std::vector<DaemonSocketExchange::Result> DaemonSocketExchange::exchangeAll(const Endpoint& endpoint,
                                                                            const std::vector<std::string>& requests,
                                                                            std::chrono::milliseconds timeout) {
    platform::BlockingCall blocking{"daemon socket round trips", endpoint.socketPath.native()};
    std::vector<Result> results(requests.size());
    const auto deadline = Clock::now() + timeout;

    std::vector<platform::UniqueFd> sockets(requests.size());
    if (connectorServes(endpoint)) {
        auto connections = endpoint.connector->connectAll(requests.size(), deadline);
        for (std::size_t at = 0; at < requests.size(); ++at) {
            if (connections[at].socket)
                sockets[at] = std::move(connections[at].socket);
            else
                fail(results[at], Status::connectFailed, systemReason(connections[at].error));
        }
    } else {
        for (std::size_t at = 0; at < requests.size(); ++at)
            sockets[at] = connectDirectly(endpoint, deadline, results[at]);
    }

    // Every request goes out before any reply is waited for, so the daemon works on them
    // together and one wait serves them all.
    std::vector<Pending> pending;
    for (std::size_t at = 0; at < requests.size(); ++at) {
        if (!sockets[at] || !sendOn(sockets[at].get(), endpoint, requests[at], deadline, results[at])) continue;
        pending.push_back({std::move(sockets[at]), at});
    }
    std::vector<pollfd> waiting;
    while (!pending.empty()) {
        const auto left = remaining(deadline);
        waiting.clear();
        for (const auto& entry : pending) waiting.push_back({entry.socket.get(), POLLIN, 0});
        const int ready =
            left.count() == 0 ? 0 : ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            const std::string detail = ready < 0 ? systemReason(errno) : std::string();
            for (const auto& entry : pending) {
                Result& result = results[entry.index];
                result.timedOut = ready == 0;
                result.detail = detail;
                result.status = Status::completed;
            }
            break;
        }
        std::vector<Pending> stillReading;
        for (std::size_t at = 0; at < pending.size(); ++at) {
            const bool readable = waiting[at].revents != 0;
            if (!readable || readMore(pending[at].socket.get(), endpoint, results[pending[at].index]))
                stillReading.push_back(std::move(pending[at]));
        }
        pending = std::move(stillReading);
    }
    return results;
}

}  // namespace quillmar::shared
