/*
 * Forwards charge writes to the limiter and remembers the record generation found after a write
 * inside a pass, with that pass's epoch. beginPass and endPass must bracket the writes, since a
 * write outside them leaves the old stamp alone.
 */
#include "daemon/policy/PassAnsweredCharge.h"

namespace quillmar::policy {

void PassAnsweredCharge::beginPass(std::int64_t epoch) {
    std::lock_guard guard(lock_);
    passEpoch_ = epoch;
}

void PassAnsweredCharge::endPass() {
    std::lock_guard guard(lock_);
    passEpoch_.reset();
}

bool PassAnsweredCharge::enableLimit(const hardware::ChargeLimitRequest& request) {
    const bool inForce = limiter_.enableLimit(request);
    stampAfterPass();
    return inForce;
}

bool PassAnsweredCharge::disableLimit(bool force) {
    const bool released = limiter_.disableLimit(force);
    stampAfterPass();
    return released;
}

void PassAnsweredCharge::stampAfterPass() {
    // Read outside the lock: the limiter takes its own, and nothing here is held across it.
    const std::uint64_t generation = limiter_.applyState().generation;
    std::lock_guard guard(lock_);
    if (passEpoch_) stamp_ = Stamp{generation, *passEpoch_};
}

ChargeControl::ApplyState PassAnsweredCharge::applyState() {
    ApplyState state = limiter_.applyState();
    std::lock_guard guard(lock_);
    // A different generation means the stamped record was replaced, so no epoch is added.
    if (stamp_ && stamp_->generation == state.generation && state.record.is_object())
        state.record["battery_policy_epoch"] = stamp_->epoch;
    return state;
}

}  // namespace quillmar::policy
