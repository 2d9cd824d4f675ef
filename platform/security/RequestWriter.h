#pragma once

#include <optional>

#include "platform/security/PeerIdentity.h"

namespace quillmar::platform {

// The process that wrote a request read from a connection, and how it stands to the process
// that connected. The kernel names the writer of every part of what a Unix stream carries (its
// credentials, for a receiver that asks for them), and never joins in one read what two
// processes wrote; the reader asks, and passes the writer's credentials here once the whole
// request came from one writer.
//
// A program whose connector made the connection (SocketConnector) writes on it as the
// connector's parent. That is what is checked: read after the writer, the connecting process,
// still the one that connected, has the writer for its parent. A process's parent is the
// process that forked it or, once that has ended, an older ancestor; so the writer's pid named
// that parent from before the connection was made until the check, and everything read about
// the writer is the parent's.
struct RequestWriter {
    enum class Relation {
        connectorsParent,   // the parent of the connecting process, as a program writes on what its connector made
        connectingProcess,  // the process that connected wrote on its own connection
        other,              // any other process
        unknown,            // the connecting process has ended, or could not be read
    };

    PeerIdentity identity;  // the writer
    Relation relation = Relation::unknown;

    // `connection` is what PeerIdentity::fromSocket read of the connecting process.
    static RequestWriter identify(const PeerCredentials& writer, const PeerIdentity& connection, int socket,
                                  const ProcessInspector& inspector = ProcessInspector());
};

// A sentence that says why a writer in `relation` is not the program its connector serves.
const char* describe(RequestWriter::Relation relation);

}  // namespace quillmar::platform
