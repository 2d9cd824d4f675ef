#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/Shell/RuntimeDaemon.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::shell {

// Takes the daemon's debug lease for the debug app. When the daemon says the lease is busy but
// its holder no longer runs (a debug copy that died), or that the hand-over passed its reply
// deadline, it asks again every quarter second until the lease is granted or 16 seconds have
// passed. The attempts are sent off the main thread and
// the waits are timers on the main queue, so the interface keeps running throughout.
class DebugRuntimeAcquisition {
public:
    static constexpr std::chrono::seconds kDeadline{16};
    static constexpr std::chrono::milliseconds kRetryDelay{250};

    struct Environment {
        platform::DispatchQueue& mainQueue;
        RuntimeDaemon& daemon;
        // Whether a process with this id still runs.
        std::function<bool(pid_t)> isRunning;
        const controlcore::AppConsole& console = controlcore::AppConsole::standard();
    };

    explicit DebugRuntimeAcquisition(Environment environment);

    // `completion` runs once on the main queue: true when the lease was granted.
    void acquireDebugRuntimeWithStaleLeaseRecovery(std::function<void(bool acquired)> completion);

    // The lease holder the reply names ("owner_pid" as a whole number that fits a process id).
    static std::optional<pid_t> ownerPID(const nlohmann::json& reply);

private:
    using Anchor = base::WeakAnchor<DebugRuntimeAcquisition>;

    void attempt(std::chrono::nanoseconds deadline, std::function<void(bool)> completion);
    void evaluate(const RuntimeDaemon::OptionalReply& reply, std::chrono::nanoseconds deadline,
                  std::function<void(bool)> completion);

    Environment env_;
    Anchor anchor_{this};
};

}  // namespace quillmar::shell
