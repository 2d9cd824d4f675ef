/*
 * Sends a request on a connected socket and collects the reply until the peer closes.
 */
#include "tests/support/SocketReply.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmar::testing {

std::string readUntilClose(int fd) {
    std::string reply;
    char chunk[4096];
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        // The 20 seconds start anew for each chunk, so a slow but steady reply is read whole.
        if (::poll(&readable, 1, 20'000) <= 0) return reply + "<no close>";
        const auto got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return reply;
        reply.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string sendAndReadReply(int fd, std::string_view request) {
    while (!request.empty()) {
        const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (sent <= 0) return "<not sent>";
        // send may take only part of the request; the loop goes on with the rest.
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
    return readUntilClose(fd);
}

}  // namespace quillmar::testing
