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

}  // namespace quillmar::platform
