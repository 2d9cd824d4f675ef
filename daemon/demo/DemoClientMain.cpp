// quillmar-demo-client: sends socket commands to the daemon the way the app does, one JSON
// request per connection, and prints each reply on its own line. The daemon accepts changes
// only from a signed app, so the development build signs this program with the app's identity;
// builds signed with a publisher key leave it out.
//
//   quillmar-demo-client [--socket PATH] REQUEST_JSON...
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "daemon/service/IPCManager.h"
#include "platform/core/HostRoot.h"

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// One exchange; absent with `error` set when the daemon could not be reached or is not who it
// should be (a listener of another user than root or ourselves gets nothing).
std::optional<std::string> exchange(const std::string& socketPath, const std::string& request, std::string& error) {
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        error = "socket path too long";
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "cannot connect to " + socketPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        error = "the listener at " + socketPath + " is not the daemon's user";
        return std::nullopt;
    }
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t written = ::send(socket.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = std::string("send failed: ") + std::strerror(errno);
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(written);
    }
    ::shutdown(socket.fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(socket.fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("no reply: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socketPath = quillmar::platform::hostPath(quillmar::service::IPCManager::kDefaultSocketPath).string();
    if (args.size() >= 2 && args[0] == "--socket") {
        socketPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << "usage: quillmar-demo-client [--socket PATH] REQUEST_JSON...\n";
        return 2;
    }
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
