#include "platform/security/PeerAtAccept.h"

#include "platform/security/PeerProcessHandle.h"

namespace quillmar::platform {

PeerAtAccept PeerAtAccept::fromSocket(int socket, const ProcessInspector& inspector) {
    PeerAtAccept peer;
    peer.credentials_ = PeerCredentials::fromSocket(socket, &peer.detail_);
    if (!peer.credentials_) return peer;
    // A peer in another pid namespace shows as pid 0: its user is known, its process is not.
    if (peer.credentials_->pid <= 0) {
        peer.detail_ = "peer credentials carry no process id";
        return peer;
    }
    const PeerProcessHandle handle(socket);
    ProcessLookup lookup = inspector.describeExecutable(peer.credentials_->pid);
    peer.executableStatus_ = lookup.status;
    peer.detail_ = std::move(lookup.detail);
    peer.executable_ = std::move(lookup.executable);
    if (peer.executable_ && handle.processEnded()) {
        peer.executable_.reset();
        peer.executableStatus_ = ProcessLookupStatus::processChanged;
        peer.detail_ = "the connecting process " + std::to_string(peer.credentials_->pid) + " has ended";
    }
    return peer;
}

}  // namespace quillmar::platform
