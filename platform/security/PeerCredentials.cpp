/*
 * Asks the kernel who is at the other end of a Unix socket: once for the whole connection, through
 * a socket option, or for each read, through the control message that arrives with the bytes.
 */
#include "platform/security/PeerCredentials.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quillmar::platform {

std::optional<PeerCredentials> PeerCredentials::fromSocket(int socket, std::string* error) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        if (error) *error = std::string("peer credentials unavailable: ") + std::strerror(errno);
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

ssize_t PeerCredentials::receiveFromWriter(int socket, void* buffer, std::size_t size,
                                           std::optional<PeerCredentials>& writer) {
    iovec part{buffer, size};
    // Aligned because control message headers are read in place from these bytes.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    // Cleared before the early return, so that a failed read or the end of the stream does not
    // leave the writer of an earlier read in place.
    writer.reset();
    if (got <= 0) return got;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        // The length is checked too, so the copy below takes exactly one whole ucred.
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS ||
            header->cmsg_len != CMSG_LEN(sizeof(ucred)))
            continue;
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        writer = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
    }
    return got;
}

}  // namespace quillmar::platform
