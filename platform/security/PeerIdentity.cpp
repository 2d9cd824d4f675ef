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
    // A request that came with its connection is read through the handles taken at accept,
    // in the same order (the kernel's handle on the process, then its folder).
    std::optional<PeerProcessHandle> ownHandle;
    ProcessFolder ownFolder;
    if (!atAccept.keptHandle() || !atAccept.keptFolder()) {
        ownHandle.emplace(socket);
        ownFolder = inspector.openFolder(pid);
    }
    const PeerProcessHandle& handle = ownHandle ? *ownHandle : *atAccept.keptHandle();
    // Everything below is read through this one handle on the process's folder, which stays
    // with the process it was opened for (ProcessFolder).
    const ProcessFolder& folder = ownHandle ? ownFolder : *atAccept.keptFolder();
    if (!folder.isOpen()) {
        identity.forgetExecutable(ProcessLookupStatus::processGone, "no process " + std::to_string(pid));
        return identity;
    }
    // Which process the folder is: with the kernel's handle on the connecting process, the
    // check at the end (that process still runs) shows the pid named it all along, since the
    // handle was taken before the folder was opened; the start time seen at accept, taken
    // under the same kind of check on the same process, is then its start time, and no read
    // of it is needed here. Without that handle the start time is the only guard, and one
    // read through the folder settles it. Through the handles kept from accept, the folder
    // is the one the accept looked through, and its start time is read now, once.
    std::uint64_t startTime = seen->startTime;
    if (!handle.pinsProcess() || !ownHandle) {
        const auto now = folder.startTime();
        if (!now) {
            identity.forgetExecutable(ProcessLookupStatus::processGone, "process " + std::to_string(pid) + " ended");
            return identity;
        }
        if (ownHandle && *now != seen->startTime) {
            identity.forgetExecutable(ProcessLookupStatus::processChanged,
                                      "process " + std::to_string(pid) + " is not the one identified before");
            return identity;
        }
        startTime = *now;
    }
    ProcessLookup lookup = folder.executable(ProcessFolder::Keep::descriptor, startTime);
    identity.executableStatus_ = lookup.status;
    identity.detail_ = std::move(lookup.detail);
    identity.executable_ = std::move(lookup.executable);
    const auto endedMeanwhile = [&] {
        if (!handle.processEnded()) return false;
        identity.executionState_.reset();
        identity.forgetExecutable(ProcessLookupStatus::processChanged,
                                  "the connecting process " + std::to_string(pid) + " has ended");
        return true;
    };
    if (!identity.executable_) {
        endedMeanwhile();
        return identity;
    }
    if (identity.executable_->file != seen->file) {
        if (endedMeanwhile()) return identity;
        identity.forgetExecutable(
            ProcessLookupStatus::executableChanged,
            "process " + std::to_string(pid) + " runs " + identity.executable_->path.string() +
                " since it connected, not " +
                (seen->path.empty() ? std::string("the executable it ran then") : seen->path.string()));
        return identity;
    }
    identity.executionState_ = folder.executionState();
    endedMeanwhile();
    return identity;
}

ConnectionHolding PeerIdentity::connectionHolding(int socket, const ProcessInspector& inspector) const {
    if (!credentials_ || credentials_->pid <= 0 || !executable_) return ConnectionHolding::unknown;
    const auto peerEnd = unixPeerInode(socket);
    if (!peerEnd) return ConnectionHolding::unknown;
    if (*peerEnd == 0) return ConnectionHolding::notHeld;
    // As in confirm: the kernel's handle pins the process before its folder is opened, and
    // the start time tells the folder is that of the process identified.
    const PeerProcessHandle handle(socket);
    const ProcessFolder folder = inspector.openFolder(credentials_->pid);
    const auto startTime = folder.startTime();
    if (!startTime || *startTime != executable_->startTime) return ConnectionHolding::notHeld;
    // The executable first, then what the process holds: whatever runs in it then, started
    // before the descriptors were read.
    const auto file = folder.executableFile();
    if (!file || *file != executable_->file) return ConnectionHolding::startingProgram;
    const ConnectionHolding holding = folder.holding(*peerEnd);
    if (handle.processEnded()) return ConnectionHolding::notHeld;
    return holding;
}

}  // namespace quillmar::platform
