#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "daemon/policy/ChargeControl.h"

namespace quillmar::policy {

// The charge limiter as the battery passes drive it, telling which stored battery policy (by
// its epoch) the record in force answers. The daemon stores a policy at once and carries it to
// the hardware on a later pass, so the record a reader sees may be the answer to the policy
// before: the record of the pass that served epoch N says so ("battery_policy_epoch": N), and a
// reader that stored N waits for that, never for whichever record is newer. The pass's record
// keeps the epoch until another write replaces it; a record written outside a pass (a return to
// defaults, an interlock) answers no stored policy and carries none.
class PassAnsweredCharge final : public ChargeControl {
public:
    explicit PassAnsweredCharge(ChargeControl& limiter) : limiter_(limiter) {}

    // A battery pass for the policy of `epoch` starts or ends; held by the pass's own lock.
    void beginPass(std::int64_t epoch);
    void endPass();

    bool enableLimit(const hardware::ChargeLimitRequest& request) override;
    bool disableLimit(bool force) override;
    // The limiter's record, with the epoch of the pass that left it in force.
    ApplyState applyState() override;
    bool vanillaReadbackIsVerified() override { return limiter_.vanillaReadbackIsVerified(); }

private:
    // The limiter answered a pass: whatever record it now holds, written or kept, is its word on
    // that pass's policy.
    void stampAfterPass();

    struct Stamp {
        std::uint64_t generation = 0;
        std::int64_t epoch = 0;
    };

    ChargeControl& limiter_;
    std::mutex lock_;
    std::optional<std::int64_t> passEpoch_;
    std::optional<Stamp> stamp_;
};

}  // namespace quillmar::policy
