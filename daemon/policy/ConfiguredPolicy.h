#pragma once

#include <cstdint>
#include <optional>

#include "daemon/policy/BatteryPolicyRestoreConfig.h"
#include "daemon/policy/FallbackState.h"
#include "daemon/policy/PolicySnapshot.h"
#include "daemon/policy/SuspendedPolicySwitches.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::policy {

// The user's configured policy, the battery policy a one-time full charge returns to, the
// switches a return to defaults turned off in memory only, and the hardware-fallback mark: the
// state the engine's parts share. All of it lives behind the
// configuration queue. The plain readers take the queue; the `locked…` accessors are for code
// already running on it, so that a change spanning several parts happens in one step.
class ConfiguredPolicy {
public:
    // Starts from the balanced preset on both fans.
    explicit ConfiguredPolicy(platform::DispatchQueue& configQueue);

    platform::DispatchQueue& queue() { return queue_; }

    PolicySnapshot snapshot();
    FallbackState fallback();
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullChargeRestore();
    // False once a battery configuration change has come after the snapshot with `epoch`.
    bool isCurrentBatteryEpoch(std::int64_t epoch);

    // Only on the configuration queue.
    PolicySnapshot& lockedConfig() { return config_; }
    FallbackState& lockedFallback() { return fallback_; }
    std::optional<BatteryPolicyRestoreConfig>& lockedOneTimeFullChargeRestore() { return oneTimeFullChargeRestore_; }
    SuspendedPolicySwitches& lockedSuspendedSwitches() { return suspended_; }

private:
    platform::DispatchQueue& queue_;
    PolicySnapshot config_;
    FallbackState fallback_;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullChargeRestore_;
    SuspendedPolicySwitches suspended_;
};

}  // namespace quillmar::policy
