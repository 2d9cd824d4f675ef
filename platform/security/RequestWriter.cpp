/*
 * Works out how the writer of a request stands to the process that connected, and puts the result
 * in words. identify settles equal pids at once; otherwise it takes a handle on the connecting
 * process, reads the writer, then reads the connector's lineage. The relation stays unknown unless
 * all of these steps succeed.
 */
#include "platform/security/RequestWriter.h"

#include "platform/security/PeerProcessHandle.h"

namespace quillmar::platform {

RequestWriter RequestWriter::identify(const PeerCredentials& writer, const PeerIdentity& connection, int socket,
                                      const ProcessInspector& inspector) {
    RequestWriter result;
    const auto connecting = connection.pid();
    if (connecting && writer.pid == *connecting) {
        result.identity = connection;
        result.relation = Relation::connectingProcess;
        return result;
    }
    // Pins the connecting process before anything is read, as PeerIdentity::fromSocket does.
    const PeerProcessHandle handle(socket);
    result.identity = PeerIdentity::fromProcess(writer, inspector);
    // A writer pid of 0 must stop here, since a parent of 0 would equal it below.
    if (!connecting || !connection.lineage() || writer.pid <= 0) return result;
    const auto now = inspector.openFolder(*connecting).lineage();
    // The handle is asked last, so it covers the time in which the lineage was read.
    if (!now || now->startTime != connection.lineage()->startTime || handle.processEnded()) return result;
    // Writer 500 and a connector whose parent is 500 give connectorsParent; a parent of 1 gives
    // other.
    result.relation = now->parent == writer.pid ? Relation::connectorsParent : Relation::other;
    return result;
}

const char* describe(RequestWriter::Relation relation) {
    switch (relation) {
        case RequestWriter::Relation::connectorsParent:
            return "it writes on what its connector made";
        case RequestWriter::Relation::connectingProcess:
            return "it wrote its request on a connection it made itself, not on one its connector handed it";
        case RequestWriter::Relation::other:
            return "its request was written by a process that is not the parent of the one that connected";
        case RequestWriter::Relation::unknown:
            return "how the writer of its request stands to the process that connected could not be told";
    }
    return "unknown";
}

}  // namespace quillmar::platform
