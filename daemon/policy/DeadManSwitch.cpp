/*
 * Records the start and end of a safe fallback and keeps its reason in between. A start stores the
 * reason, resumes the arbitrator and logs a pending event; completion logs success and clears the
 * reason.
 */
#include "daemon/policy/DeadManSwitch.h"

namespace quillmar::policy {

DeadManSwitch::DeadManSwitch(std::unique_ptr<platform::DispatchQueue> queue, CollisionArbitrator& arbitrator,
                             PolicyEventLog& eventLog)
    : queue_(std::move(queue)), arbitrator_(arbitrator), eventLog_(eventLog) {}

void DeadManSwitch::willEnterSafeFallback(const std::string& reason) {
    queue_->sync([&] {
        lastFallbackReason_ = reason;
        // Runs while this switch's queue is held, which fixes the lock order, and comes before the
        // event so the start is logged only after the resume call returns.
        arbitrator_.resume("dead_man_switch preparing fallback");
        eventLog_.recordDecisionEvent("runtime.dead_man_switch", reason,
                                      nlohmann::json{{"last_fallback_reason", lastFallbackReason_.value_or(reason)}},
                                      "safe_fallback_start", "pending",
                                      "하트비트 만료 또는 보호 조건으로 안전 복귀를 시작했습니다.");
    });
}

void DeadManSwitch::didCompleteSafeFallback(const std::string& reason) {
    queue_->sync([&] {
        // The snapshot names the reason stored at the start, even if this call's differs; with
        // none stored, it uses this call's.
        eventLog_.recordDecisionEvent("runtime.dead_man_switch", reason,
                                      nlohmann::json{{"last_fallback_reason", lastFallbackReason_.value_or(reason)}},
                                      "safe_fallback_complete", "success", "안전 복귀가 완료되었습니다.");
        // Cleared only after the event, whose snapshot reads it.
        lastFallbackReason_.reset();
    });
}

std::optional<std::string> DeadManSwitch::lastFallbackReason() {
    return queue_->sync([&] { return lastFallbackReason_; });
}

}  // namespace quillmar::policy
