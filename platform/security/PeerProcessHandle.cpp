#include "platform/security/PeerProcessHandle.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

// The kernel hands out a pidfd of the connecting process since Linux 6.5; older C library
// headers do not name the option yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace quillmar::platform {

PeerProcessHandle::PeerProcessHandle(int socket) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) {
        pidfd_.reset(pidfd);
    } else if (errno != ENOPROTOOPT && errno != EOPNOTSUPP) {
        // The kernel knows the option but has no process left to hand out.
        goneAtStart_ = true;
    }
}

bool PeerProcessHandle::processEnded() const {
    if (goneAtStart_) return true;
    if (!pidfd_) return false;
    // A pidfd becomes readable once its process has ended.
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;  // an error counts as ended: we cannot vouch for the pid
}

}  // namespace quillmar::platform
