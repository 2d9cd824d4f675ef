#pragma once

#include <sys/types.h>

#include <optional>

namespace quillmar::platform {

// How the connecting process holds its end of a Unix stream connection when the request it
// wrote is judged. Starting another program keeps only the descriptors not marked
// close-on-exec: a process that wrote its request and then started another program in its
// place has either lost its end of the connection or still holds it through such a
// descriptor. The product's clients open their connections close-on-exec and keep them until
// the reply comes.
enum class ConnectionHolding {
    closeOnExecOnly,     // held, and only through close-on-exec descriptors
    acrossProgramStart,  // held through a descriptor that outlives the start of another program
    notHeld,             // the process no longer holds its end
    startingProgram,     // the process is in the middle of starting another program
    unknown,             // what the process holds could not be read
};

// A sentence that says why a holding other than closeOnExecOnly is refused.
const char* describe(ConnectionHolding holding);

// The inode of the other end of a connected Unix socket, as the kernel's socket diagnostics
// tell it: 0 once the other end is closed, absent when they cannot tell.
std::optional<ino_t> unixPeerInode(int socket);

}  // namespace quillmar::platform
