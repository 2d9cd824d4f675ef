#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace quillmar::testing {

// Once the running test has failed, what it waits for next is mostly the consequence of that
// failure: a case whose first wait ran out would otherwise sit out every later one in full (two
// of a minute each held a whole run for two minutes). Its later waits are cut to this, so a
// failing case reports within about a minute; a passing case never meets the cut.
inline constexpr std::chrono::milliseconds kWaitAfterFailure = std::chrono::seconds(10);

// Whether the running test has failed already, as the test framework recorded it. Defined
// apart, so that this header does not bring the framework's headers after a source's own (after
// Xlib's macros, say).
bool currentTestHasFailed();

// Polls `condition` until it holds, for what another thread or process brings about. The limit
// only keeps a run that never gets there from hanging: it fails the test instead, and measures
// nothing. Between looks it waits a little longer each time, from a millisecond up to
// `longestWait`, so that a condition met at once is seen at once and one that takes a while (a
// program starting, a daemon answering) is not asked about too often. The condition is looked
// at once more when the limit has passed, so a wait that ran out while the machine was busy
// still sees what arrived meanwhile.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60),
                       std::chrono::milliseconds longestWait = std::chrono::milliseconds(100)) {
    if (currentTestHasFailed()) limit = std::min(limit, kWaitAfterFailure);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds wait(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::min(wait, longestWait));
        wait = std::min(wait * 2, longestWait);
    }
    return condition();
}

// As above, doing `between` before each new look instead of waiting: for a condition that only
// work on this thread brings about (a hand-run queue, Qt's events).
inline bool eventually(const std::function<bool()>& condition, const std::function<void()>& between,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return eventually(
        [&] {
            if (condition()) return true;
            between();
            return condition();
        },
        limit, std::chrono::milliseconds(0));
}

}  // namespace quillmar::testing
