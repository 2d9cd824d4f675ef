/*
 * Wraps an eventfd as a one-way flag: cancel() raises its counter above zero, which makes it
 * readable, and cancelled() polls it.
 */
#include "platform/core/CancelSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quillmar::platform {

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::cancel() const {
    const std::uint64_t one = 1;
    // Never read back, so the descriptor stays readable for good.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool CancelSignal::cancelled() const {
    pollfd ready{fd_, POLLIN, 0};
    // The zero timeout makes this a test that returns at once.
    return fd_ >= 0 && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

}  // namespace quillmar::platform
