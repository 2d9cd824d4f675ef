#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quillmar::testing {

// Makes every file this process writes run out of room after a few bytes, as on a full disk,
// for as long as the object lives: a write past the cap fails with EFBIG, for root as well
// (the tests run as root, so a read-only folder would not stop them). SIGXFSZ is ignored
// meanwhile, so the write fails instead of ending the process. Hold it only around the call
// under test: it covers every thread of the process.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 16) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
};

}  // namespace quillmar::testing
