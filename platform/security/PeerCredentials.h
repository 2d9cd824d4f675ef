#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillmar::platform {

// The kernel's record of who connected to a Unix socket: the process id and the effective
// user and group ids at the moment of connect(). They never change afterwards, whatever the
// process does next, and nothing a client writes can alter them.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    // Absent, with `error` set, when the kernel does not answer for this socket.
    static std::optional<PeerCredentials> fromSocket(int socket, std::string* error = nullptr);

    bool operator==(const PeerCredentials&) const = default;
};

}  // namespace quillmar::platform
