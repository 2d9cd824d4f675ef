#pragma once

#include <sys/types.h>

#include <cstddef>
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

    // Reads, as recv does, what has come on a Unix stream socket whose reader asked for the
    // writers' credentials (SO_PASSCRED), and puts the kernel's word on who wrote it (the
    // writing process, its real user and group) in `writer`, absent when it gave none. One read
    // never holds what two processes wrote. A descriptor sent along finds no room beside the
    // credentials, and the kernel closes it.
    static ssize_t receiveFromWriter(int socket, void* buffer, std::size_t size,
                                     std::optional<PeerCredentials>& writer);

    bool operator==(const PeerCredentials&) const = default;
};

}  // namespace quillmar::platform
