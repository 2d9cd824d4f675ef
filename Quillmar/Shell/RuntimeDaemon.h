#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillmar::shell {

// The daemon exchanges the app's start and end make, none of which may hold up the interface:
// each is sent off the main thread and its completion runs on the main queue. An absent reply
// means the daemon could not be reached or did not answer in time.
class RuntimeDaemon {
public:
    using OptionalReply = std::optional<nlohmann::json>;
    using ReplyCompletion = std::function<void(const OptionalReply& reply)>;

    virtual ~RuntimeDaemon() = default;

    // "get_runtime_ownership".
    virtual void getRuntimeOwnership(ReplyCompletion completion) = 0;
    // "acquire_debug_runtime".
    virtual void acquireDebugRuntime(ReplyCompletion completion) = 0;
    // "app_heartbeat"; true when the daemon answered "ok".
    virtual void sendAppHeartbeat(std::function<void(bool renewed)> completion) = 0;
    // "release_debug_runtime"; its answer is not looked at.
    virtual void releaseDebugRuntime(std::function<void()> completion) = 0;
    // Reads the update installation state and acknowledges a verified update's relaunch
    // ("ack_update_app_relaunch"); nothing when there is none or no answer.
    virtual void acknowledgePendingUpdateRelaunchIfReady(std::function<void()> completion) = 0;
};

}  // namespace quillmar::shell
