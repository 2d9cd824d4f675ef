#include "platform/security/PeerIdentity.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/security/UniqueFd.h"

// The kernel hands out a pidfd of the connecting process since Linux 6.5; older C library
// headers do not name the option yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quillmar::platform {
namespace {

// A pidfd becomes readable once its process has ended.
bool processEnded(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;  // an error counts as ended: we cannot vouch for the pid
}

}  // namespace

std::optional<pid_t> PeerIdentity::pid() const {
    if (!credentials_ || credentials_->pid <= 0) return std::nullopt;
    return credentials_->pid;
}

std::optional<uid_t> PeerIdentity::uid() const {
    if (!credentials_) return std::nullopt;
    return credentials_->uid;
}

PeerIdentity PeerIdentity::fromProcess(const Credentials& credentials, const ProcessInspector& inspector) {
    PeerIdentity identity;
    identity.credentials_ = credentials;
    ProcessLookup lookup = inspector.openExecutable(credentials.pid);
    identity.executableStatus_ = lookup.status;
    identity.detail_ = std::move(lookup.detail);
    identity.executable_ = std::move(lookup.executable);
    return identity;
}

PeerIdentity PeerIdentity::fromSocket(int socket, const ProcessInspector& inspector) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        PeerIdentity identity;
        identity.detail_ = std::string("peer credentials unavailable: ") + std::strerror(errno);
        return identity;
    }
    // A peer in another pid namespace shows as pid 0: its user is known, its process is not.
    if (credentials.pid <= 0) {
        PeerIdentity identity;
        identity.credentials_ = Credentials{credentials.pid, credentials.uid, credentials.gid};
        identity.detail_ = "peer credentials carry no process id";
        return identity;
    }

    // Taken first: it pins the process that connected, whatever happens to its pid later.
    int pidfdValue = -1;
    socklen_t pidfdLength = sizeof pidfdValue;
    UniqueFd pidfd;
    bool peerGone = false;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfdValue, &pidfdLength) == 0 && pidfdValue >= 0) {
        pidfd.reset(pidfdValue);
    } else if (errno != ENOPROTOOPT && errno != EOPNOTSUPP) {
        // The kernel knows the option but has no process left to hand out.
        peerGone = true;
    }

    PeerIdentity identity = fromProcess({credentials.pid, credentials.uid, credentials.gid}, inspector);
    // The pid cannot pass to another process while the connecting one still exists, so if
    // it still runs now, everything read above was read about it.
    if (identity.executable_ && (peerGone || (pidfd && processEnded(pidfd.get())))) {
        identity.executable_.reset();
        identity.executableStatus_ = ProcessLookupStatus::processChanged;
        identity.detail_ = "the connecting process " + std::to_string(credentials.pid) + " has ended";
    }
    return identity;
}

}  // namespace quillmar::platform
