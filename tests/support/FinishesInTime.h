#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace quillmar::testing {

// Runs `work` on a thread of its own and waits for it. A thread stuck for good cannot be stopped
// or cleaned up after, so when the work has not returned by `limit` the test binary ends at once
// with `what`, instead of sitting until the runner's time-out. The limit only guards against a
// hang; it measures nothing. The work it guards returns within a second on a busy machine, so
// half a minute tells a hang apart and reports it without holding the run for minutes.
inline void finishesInTime(const char* what, const std::function<void()>& work,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "HUNG: %s did not return\n", what);
        std::fflush(stderr);
        std::_Exit(2);
    }
    runner.join();
    done.get();
}

}  // namespace quillmar::testing
