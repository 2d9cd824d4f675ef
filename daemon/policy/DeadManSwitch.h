#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/PolicyEventLog.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

// Brackets every safe fallback of the policy engine: the start opens the arbitrator so the
// fallback's fan writes cannot be refused by a leftover suspension, and both ends are
// recorded. Queue order: this switch's queue, then the arbitrator's; never the reverse.
class DeadManSwitch {
public:
    static constexpr const char* kQueueLabel = "com.quillmar.dead-man-switch";

    DeadManSwitch(std::unique_ptr<platform::DispatchQueue> queue, CollisionArbitrator& arbitrator,
                  PolicyEventLog& eventLog);

    void willEnterSafeFallback(const std::string& reason);
    void didCompleteSafeFallback(const std::string& reason);
    std::optional<std::string> lastFallbackReason();

private:
    std::unique_ptr<platform::DispatchQueue> queue_;
    CollisionArbitrator& arbitrator_;
    PolicyEventLog& eventLog_;
    std::optional<std::string> lastFallbackReason_;  // on the queue
};

}  // namespace quillmar::policy
