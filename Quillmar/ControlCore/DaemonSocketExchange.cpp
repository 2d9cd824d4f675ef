/*
 * Carries out one request and reply over a Unix stream socket, within a single deadline shared by
 * all steps. It connects, checks which user runs the listener, sends the request, closes the write
 * side and then reads until the daemon closes. Failures before reading return at once with their
 * own status, while the reading loop may also end early and keep what has arrived. The request is
 * not sent until the peer's uid has matched.
 */
#include "Quillmar/ControlCore/DaemonSocketExchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::controlcore {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the socket so that each return path in exchange() closes it. Copying is deleted because two
// owners would close the same number twice, perhaps after it had been reused.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Never negative, because poll() treats a negative timeout as an endless wait. Fractions of a
// millisecond are cut off.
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
    // The remainder is converted to microseconds: 1500 ms becomes 1 s and 500000 µs.
    tv.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

std::string systemReason(int error) {
    return std::strerror(error);
}

}  // namespace

DaemonSocketExchange::Result DaemonSocketExchange::exchange(const Endpoint& endpoint, std::string_view request,
                                                            std::chrono::milliseconds timeout) {
    Result result;
    // A fixed end point keeps the steps from each getting the full timeout: if connecting uses 500
    // ms of 2000, about 1500 remain for the rest.
    const auto deadline = Clock::now() + timeout;

    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        result.status = Status::socketFailed;
        result.detail = systemReason(errno);
        return result;
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = endpoint.socketPath.string();
    // Equality is refused too, because the terminating zero needs a byte of sun_path; the copy
    // below includes it through size() + 1.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        result.status = Status::connectFailed;
        result.detail = "socket path does not fit a socket address";
        return result;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    setSendTimeout(socket.get(), remaining(deadline));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result.status = Status::connectFailed;
        result.detail = systemReason(errno);
        return result;
    }

    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        result.status = Status::peerRejected;
        result.detail = "peer credentials unavailable";
        return result;
    }
    // Stored before the comparison, so a peerRejected result for the wrong user still tells the
    // caller which uid was found.
    result.peerUid = credentials.uid;
    if (credentials.uid != endpoint.expectedPeerUid) {
        result.status = Status::peerRejected;
        result.detail = "listener runs as uid " + std::to_string(credentials.uid) + ", expected uid " +
                        std::to_string(endpoint.expectedPeerUid);
        return result;
    }

    // send() may accept only part of the request, so the loop continues from the bytes already
    // taken. An empty request skips it and goes straight to the shutdown.
    std::size_t written = 0;
    while (written < request.size()) {
        setSendTimeout(socket.get(), remaining(deadline));
        // MSG_NOSIGNAL: a daemon that closes early must not kill the app with SIGPIPE.
        const ssize_t sent = ::send(socket.get(), request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            result.status = Status::writeFailed;
            result.detail = sent < 0 ? systemReason(errno) : "nothing written";
            return result;
        }
        written += static_cast<std::size_t>(sent);
    }
    // The daemon reads until our write side closes, so it never waits for more request bytes.
    ::shutdown(socket.get(), SHUT_WR);

    char buffer[8192];
    while (true) {
        const auto left = remaining(deadline);
        // Checked on every pass, because a daemon that keeps sending small pieces would make each
        // poll() succeed and could otherwise hold the loop past the deadline.
        if (left.count() == 0) {
            result.timedOut = true;
            break;
        }
        pollfd waiting{socket.get(), POLLIN, 0};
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
        const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) {
            result.detail = systemReason(errno);
            break;
        }
        if (received == 0) break;  // the daemon closed: the reply is complete
        result.reply.append(buffer, static_cast<std::size_t>(received));
        // Tested after appending, so the text can pass the limit by at most one buffer before it
        // is dropped. A reply of exactly replyLimit bytes is accepted; with a limit of 10000, a
        // second full 8192-byte read makes 16384 and is refused.
        if (result.reply.size() > endpoint.replyLimit) {
            result.status = Status::replyTooLarge;
            result.reply.clear();
            return result;
        }
    }
    // Also reached after a timeout, with the bytes received so far in reply, so callers need
    // timedOut as well as the status to know whether the daemon finished.
    result.status = Status::completed;
    return result;
}

}  // namespace quillmar::controlcore
