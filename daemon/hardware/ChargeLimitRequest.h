#pragma once

namespace quillmar::hardware {

// What the policy engine asks of the charge limiter on each apply.
struct ChargeLimitRequest {
    int limit = 100;            // percent; clamped to 1-100 by the limiter
    bool safetyDrain = false;   // charging off and the adapter bypassed: the Mac runs from its battery
    bool holdCharging = false;  // charging off at the limit, the adapter still powering the Mac
    bool force = false;         // write everything again, even when it repeats the last apply

    friend bool operator==(const ChargeLimitRequest&, const ChargeLimitRequest&) = default;
};

}  // namespace quillmar::hardware
