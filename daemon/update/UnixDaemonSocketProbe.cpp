#include "daemon/update/UnixDaemonSocketProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/security/UniqueFd.h"

namespace quillmar::update {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// Waits for `events` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Steady::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        return true;
    }
}

}  // namespace

std::optional<std::string> UnixDaemonSocketProbe::exchange(const std::filesystem::path& socketPath,
                                                           std::string_view request, std::chrono::seconds timeout,
                                                           uid_t daemonUID) {
    const auto deadline = Steady::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
        if (!waitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
    }

    // Whoever created the path is not trusted for it: the listener must run as the daemon.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid <= 0 ||
        peer.uid != daemonUID)
        return std::nullopt;

    while (!request.empty()) {
        ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
            continue;
        }
        if (sent <= 0) return std::nullopt;
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd.get(), SHUT_WR);

    std::string reply;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (!waitFor(fd.get(), POLLIN, deadline)) return std::nullopt;
            continue;
        }
        if (got < 0) return std::nullopt;
        if (got == 0) return reply;
        reply.append(buffer, static_cast<std::size_t>(got));
        if (reply.size() > kMaxReplyBytes) return std::nullopt;
    }
}

}  // namespace quillmar::update
