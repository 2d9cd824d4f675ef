#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace quillmar::platform {

// A worker that sleeps on a connection's socket beside a wake-up of its own, so that stop()
// ends it at once however long the connection stays quiet. Its body polls `wakeDescriptor()`
// with its socket and leaves once `stopping()` holds.
class WakeableWorker {
public:
    WakeableWorker() = default;
    ~WakeableWorker() { stop(); }
    WakeableWorker(const WakeableWorker&) = delete;
    WakeableWorker& operator=(const WakeableWorker&) = delete;

    bool running() const { return thread_.joinable(); }
    bool stopping() const { return stopping_; }
    int wakeDescriptor() const { return wake_; }

    // Runs `body` on the worker; false when the wake-up cannot be made.
    template <typename Body>
    bool start(Body&& body) {
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) return false;
        stopping_ = false;
        thread_ = std::thread(std::forward<Body>(body));
        return true;
    }

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(wake_);
        wake_ = -1;
    }

private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;
};

}  // namespace quillmar::platform
