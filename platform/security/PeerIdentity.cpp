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
    executableStatus_ = status;
    detail_ = std::move(detail);
}

PeerIdentity PeerIdentity::fromProcess(const Credentials& credentials, const ProcessInspector& inspector) {
    PeerIdentity identity;
    identity.credentials_ = credentials;
    ProcessLookup lookup = inspector.openExecutable(credentials.pid);
    identity.executableStatus_ = lookup.status;
    identity.detail_ = std::move(lookup.detail);
    identity.executable_ = std::move(lookup.executable);
    if (identity.executable_) {
        identity.executionState_ = inspector.executionState(credentials.pid, identity.executable_->startTime);
    }
    return identity;
}

PeerIdentity PeerIdentity::fromSocket(int socket, const ProcessInspector& inspector) {
    return confirm(socket, PeerAtAccept::fromSocket(socket, inspector), inspector);
}

PeerIdentity PeerIdentity::confirm(int socket, const PeerAtAccept& atAccept, const ProcessInspector& inspector) {
    PeerIdentity identity;
    identity.credentials_ = atAccept.credentials();
    identity.executableStatus_ = atAccept.executableStatus();
    identity.detail_ = atAccept.detail();
    const auto& seen = atAccept.executable();
    if (!identity.credentials_ || identity.credentials_->pid <= 0 || !seen) return identity;
    const pid_t pid = identity.credentials_->pid;

    // Taken first: it pins the process that connected, whatever happens to its pid later.
    const PeerProcessHandle handle(socket);
    ProcessLookup lookup = inspector.openExecutable(pid, seen->startTime);
    identity.executableStatus_ = lookup.status;
    identity.detail_ = std::move(lookup.detail);
    identity.executable_ = std::move(lookup.executable);
    if (!identity.executable_) return identity;
    if (identity.executable_->file != seen->file) {
        identity.forgetExecutable(ProcessLookupStatus::executableChanged,
                                  "process " + std::to_string(pid) + " runs " + identity.executable_->path.string() +
                                      " since it connected, not " + seen->path.string());
        return identity;
    }
    identity.executionState_ = inspector.executionState(pid, seen->startTime);
    if (handle.processEnded()) {
        identity.executionState_.reset();
        identity.forgetExecutable(ProcessLookupStatus::processChanged,
                                  "the connecting process " + std::to_string(pid) + " has ended");
    }
    return identity;
}

}  // namespace quillmar::platform
