#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// Thrown by sync() when the caller already runs on the target queue (directly, or by
// waiting on a queue that waits on it); a real serial queue would deadlock there.
class SyncOnSelfError : public std::logic_error {
public:
    explicit SyncOnSelfError(const std::string& label)
        : std::logic_error("sync onto queue '" + label + "' from a task it is waiting on") {}
};

// A labelled serial queue: tasks run one at a time, in the order they became due.
class DispatchQueue {
public:
    using Task = std::function<void()>;

    virtual ~DispatchQueue() = default;

    virtual const std::string& label() const = 0;
    virtual const Clock& clock() const = 0;

    virtual void async(Task task) = 0;
    // Runs the task once the queue's clock reaches `uptimeDeadline`.
    virtual void asyncAt(Clock::Duration uptimeDeadline, Task task) = 0;
    void asyncAfter(Clock::Duration delay, Task task) { asyncAt(clock().uptime() + delay, std::move(task)); }

    // True while this thread runs a task of this queue, or waits in sync() for one of its tasks.
    bool isCurrent() const;

    // Runs `fn` on the queue, waits for it and returns its value; exceptions reach the caller.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if (isCurrent()) throw SyncOnSelfError(label());
        std::exception_ptr error;
        if constexpr (std::is_void_v<R>) {
            runAndWait([&] {
                try {
                    fn();
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
        } else {
            std::optional<R> result;
            runAndWait([&] {
                try {
                    result.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
            return std::move(*result);
        }
    }

protected:
    // Runs `task` on the queue after everything queued before it and returns when it is done.
    virtual void runAndWait(const Task& task) = 0;

    // Marks the calling thread as running on `queue` for the life of the guard; the queues the
    // caller of a sync() holds are carried over so that cycles are caught as well.
    class CurrentGuard {
    public:
        CurrentGuard(const DispatchQueue* queue, const void* inheritedChain);
        ~CurrentGuard();
        CurrentGuard(const CurrentGuard&) = delete;
        CurrentGuard& operator=(const CurrentGuard&) = delete;

    private:
        const void* saved_;
    };
    // An opaque snapshot of the calling thread's held queues, to hand to CurrentGuard.
    static const void* currentChain();

    // Runs a task, logging instead of propagating what it throws (an async task has no caller).
    void runGuarded(const Task& task) const;
};

}  // namespace quillmar::platform
