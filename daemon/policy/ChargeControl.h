#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "daemon/hardware/ChargeLimitRequest.h"

namespace quillmar::policy {

// The charge limiter as the policy drives it.
class ChargeControl {
public:
    // The limiter's latest apply: a count that grows with every apply, and its record
    // ("status", "fsm_state", …; an empty object before the first one).
    struct ApplyState {
        std::uint64_t generation = 0;
        nlohmann::json record = nlohmann::json::object();
    };

    virtual ~ChargeControl() = default;

    // True when the limit is in force.
    virtual bool enableLimit(const hardware::ChargeLimitRequest& request) = 0;
    // Hands charging back to the system; `force` carries it out in full even where the last
    // apply already did. True when charging is back at the system's defaults.
    virtual bool disableLimit(bool force) = 0;
    virtual ApplyState applyState() = 0;
    // Whether a read-back shows charging at the system's defaults.
    virtual bool vanillaReadbackIsVerified() = 0;
};

}  // namespace quillmar::policy
