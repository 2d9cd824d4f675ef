#pragma once

#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

// The kernel's handle on the very process that connected to a Unix socket (a pidfd), held
// while that process is inspected by pid: the pid cannot pass to another process while the
// connecting one exists, so if it still exists after the inspection, everything read was
// read about it. Kernels without the handle fall back on the start-time checks alone.
class PeerProcessHandle {
public:
    explicit PeerProcessHandle(int socket);

    // True when the kernel handed out its handle on the connecting process: then
    // processEnded() is its word on that very process, whatever its pid names meanwhile.
    bool pinsProcess() const { return static_cast<bool>(pidfd_); }

    // True when the connecting process has ended (or the kernel had none left to hand out).
    bool processEnded() const;

private:
    UniqueFd pidfd_;
    bool goneAtStart_ = false;
};

}  // namespace quillmar::platform
