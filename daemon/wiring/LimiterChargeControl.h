/*
 * Forwards the policy's charge commands and queries to a limiter it holds by reference, which must
 * outlive it.
 */
#pragma once

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/policy/ChargeControl.h"

namespace quillmar::wiring {

// The charge limiter as the policy drives it.
class LimiterChargeControl final : public policy::ChargeControl {
public:
    explicit LimiterChargeControl(hardware::ChargeLimiter& limiter) : limiter_(limiter) {}

    bool enableLimit(const hardware::ChargeLimitRequest& request) override { return limiter_.enableLimit(request); }
    bool disableLimit(bool force) override { return limiter_.disableLimit(force); }
    ApplyState applyState() override {
        // One call yields both generation and record, so this code cannot pair one apply's number
        // with another apply's record.
        auto applied = limiter_.lastApplyWithGeneration();
        return {applied.generation, std::move(applied.record)};
    }
    bool vanillaReadbackIsVerified() override { return limiter_.vanillaReadbackIsVerified(); }

private:
    hardware::ChargeLimiter& limiter_;
};

}  // namespace quillmar::wiring
