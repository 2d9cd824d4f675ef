#include "Quillmar/Shell/DebugRuntimeAcquisition.h"

#include <limits>
#include <string>
#include <utility>

namespace quillmar::shell {

DebugRuntimeAcquisition::DebugRuntimeAcquisition(Environment environment) : env_(std::move(environment)) {}

void DebugRuntimeAcquisition::acquireDebugRuntimeWithStaleLeaseRecovery(std::function<void(bool)> completion) {
    attempt(env_.mainQueue.clock().uptime() + kDeadline, std::move(completion));
}

std::optional<pid_t> DebugRuntimeAcquisition::ownerPID(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto found = reply.find("owner_pid");
    if (found == reply.end()) return std::nullopt;
    std::optional<long double> value;
    if (found->is_number_integer()) value = static_cast<long double>(found->get<std::int64_t>());
    if (found->is_number_unsigned()) value = static_cast<long double>(found->get<std::uint64_t>());
    if (found->is_number_float()) value = static_cast<long double>(found->get<double>());
    // A process id is a positive 32-bit number; anything else names no process.
    if (!value || *value != static_cast<long double>(static_cast<std::int64_t>(*value))) return std::nullopt;
    if (*value < 1 || *value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(*value);
}

void DebugRuntimeAcquisition::attempt(std::chrono::nanoseconds deadline, std::function<void(bool)> completion) {
    env_.daemon.acquireDebugRuntime([weak = anchor_.weak(), deadline,
                                     completion = std::move(completion)](const RuntimeDaemon::OptionalReply& reply) {
        Anchor::with(weak, [&](DebugRuntimeAcquisition& self) { self.evaluate(reply, deadline, completion); });
    });
}

void DebugRuntimeAcquisition::evaluate(const RuntimeDaemon::OptionalReply& reply, std::chrono::nanoseconds deadline,
                                       std::function<void(bool)> completion) {
    if (!reply) {
        env_.console.print("Quillmar Debug runtime acquisition failed: no daemon response");
        completion(false);
        return;
    }
    const auto status = reply->is_object() ? reply->find("status") : reply->end();
    if (reply->is_object() && status != reply->end() && status->is_string() && *status == "ok") {
        completion(true);
        return;
    }
    const auto codeField = reply->is_object() ? reply->find("code") : reply->end();
    const std::string code =
        reply->is_object() && codeField != reply->end() && codeField->is_string() ? codeField->get<std::string>() : "";
    env_.console.print("Quillmar Debug runtime acquisition denied: " + (code.empty() ? std::string("unknown") : code));

    // Worth waiting for: a lease left behind by a copy that is gone, and a hand-over that
    // outlasted the daemon's reply deadline. The daemon carries that hand-over on (or, not yet
    // begun, drops it); asked again, it answers with the lease once the return to defaults is
    // done. On a loaded machine that return alone can take longer than the deadline.
    const auto owner = ownerPID(*reply);
    const bool staleLease = code == "ERR_DEBUG_RUNTIME_BUSY" && owner && !env_.isRunning(*owner);
    const bool deadlinePassed = code == "ERR_HARDWARE_TIMEOUT" || code == "ERR_HARDWARE_BUSY";
    if (!(staleLease || deadlinePassed) || env_.mainQueue.clock().uptime() >= deadline) {
        completion(false);
        return;
    }
    env_.mainQueue.asyncAfter(kRetryDelay, [weak = anchor_.weak(), deadline, completion = std::move(completion)] {
        Anchor::with(weak, [&](DebugRuntimeAcquisition& self) { self.attempt(deadline, completion); });
    });
}

}  // namespace quillmar::shell
