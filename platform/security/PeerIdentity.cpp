#include "platform/security/PeerIdentity.h"

#include "platform/security/PeerProcessHandle.h"

namespace quillmar::platform {

std::optional<pid_t> PeerIdentity::pid() const {
    if (!credentials_ || credentials_->pid <= 0) return std::nullopt;
    return credentials_->pid;
}

std::optional<uid_t> PeerIdentity::uid() const {
    if (!credentials_) return std::nullopt;
    return credentials_->uid;
}

void PeerIdentity::forgetExecutable(ProcessLookupStatus status, std::string detail) {
    executable_.reset();
    executionState_.reset();
    executableStatus_ = status;
    detail_ = std::move(detail);
}

void PeerIdentity::read(const ProcessFolder& folder, const std::function<bool(const PeerIdentity&)>& wantsExecutable) {
    const pid_t pid = credentials_->pid;
    // Through the one handle: once the process it was opened for has ended, nothing more can be
    // read, so whatever was read is that process's.
    lineage_ = folder.lineage();
    if (!lineage_) {
        forgetExecutable(ProcessLookupStatus::processGone, "no process " + std::to_string(pid));
        return;
    }
    if (wantsExecutable && !wantsExecutable(*this)) {
        forgetExecutable(ProcessLookupStatus::executableUnavailable, "not read: the peer was refused before");
        return;
    }
    ProcessLookup lookup = folder.executable(ProcessFolder::Keep::descriptor, lineage_->startTime);
    executableStatus_ = lookup.status;
    detail_ = std::move(lookup.detail);
    executable_ = std::move(lookup.executable);
    if (executable_) executionState_ = folder.executionState();
}

PeerIdentity PeerIdentity::fromFolder(const Credentials& credentials, const ProcessFolder& folder) {
    PeerIdentity identity;
    identity.credentials_ = credentials;
    if (credentials.pid <= 0) {
        identity.detail_ = "no process id";
        return identity;
    }
    identity.read(folder);
    return identity;
}

PeerIdentity PeerIdentity::fromProcess(const Credentials& credentials, const ProcessInspector& inspector) {
    return fromFolder(credentials, inspector.openFolder(credentials.pid));
}

PeerIdentity PeerIdentity::fromSocket(int socket, const ProcessInspector& inspector) {
    return fromSocket(socket, {}, inspector);
}

PeerIdentity PeerIdentity::fromSocket(int socket, const std::function<bool(const PeerIdentity&)>& wantsExecutable,
                                      const ProcessInspector& inspector) {
    PeerIdentity identity;
    identity.credentials_ = PeerCredentials::fromSocket(socket, &identity.detail_);
    if (!identity.credentials_) return identity;
    // A peer in another pid namespace shows as pid 0: its user is known, its process is not.
    const pid_t pid = identity.credentials_->pid;
    if (pid <= 0) {
        identity.detail_ = "peer credentials carry no process id";
        return identity;
    }
    // Taken before the folder is opened. If the connecting process still runs once everything
    // has been read, its pid cannot have named another process in between. Where the kernel
    // has no such handle, the pid may have passed to another process since it connected; that
    // process is then judged as the peer, which gives it nothing an app's rights need (see
    // RequestWriter).
    const PeerProcessHandle handle(socket);
    identity.read(inspector.openFolder(pid), wantsExecutable);
    if (identity.lineage_ && handle.processEnded()) {
        identity.lineage_.reset();
        identity.forgetExecutable(ProcessLookupStatus::processChanged,
                                  "the connecting process " + std::to_string(pid) + " has ended");
    }
    return identity;
}

}  // namespace quillmar::platform
