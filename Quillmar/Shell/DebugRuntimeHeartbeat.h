#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Shell/RuntimeDaemon.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/RepeatingTimer.h"

namespace quillmar::shell {

// Keeps the debug app's lease alive: a heartbeat every 5 seconds, the first 5 seconds after
// the start. The first failure of a run stops the app's own keep-awake work (the lease may be
// gone, and with it the right to hold the machine awake); the sixth failure in a row (about
// 30 seconds without a renewed lease) stops it again and ends the app. A success resets the
// count.
class DebugRuntimeHeartbeat {
public:
    static constexpr std::chrono::seconds kInterval{5};
    static constexpr std::int64_t kFailuresBeforeQuit = 5;

    struct Environment {
        platform::DispatchQueue& mainQueue;
        RuntimeDaemon& daemon;
        std::function<void()> stopKeepAwakeRuntime;
        std::function<void()> terminate;
    };

    explicit DebugRuntimeHeartbeat(Environment environment);
    ~DebugRuntimeHeartbeat();

    DebugRuntimeHeartbeat(const DebugRuntimeHeartbeat&) = delete;
    DebugRuntimeHeartbeat& operator=(const DebugRuntimeHeartbeat&) = delete;

    // Starts (or restarts) the beats with a fresh count.
    void start();
    // No beat is sent, and no answer counted, after this.
    void stop();
    bool isRunning() const;

    std::int64_t failureCount() const { return failures_; }
    std::int64_t beatsSent() const { return sent_; }

private:
    using Anchor = base::WeakAnchor<DebugRuntimeHeartbeat>;

    void beat();
    void record(bool renewed, std::uint64_t generation);

    Environment env_;
    std::unique_ptr<platform::RepeatingTimer> timer_;
    std::int64_t failures_ = 0;
    std::int64_t sent_ = 0;
    // Answers to beats of an earlier run (before a stop or restart) are not counted.
    std::uint64_t generation_ = 0;
    bool running_ = false;
    Anchor anchor_{this};
};

}  // namespace quillmar::shell
