#pragma once

namespace quillmar::hardware {

// One charge limit the policy engine asks of the charge limiter.
struct ChargeLimitRequest {
    enum class Mode {
        hold,          // charge up to the limit and keep the level there
        safetyDrain,   // charging off and the adapter bypassed: the Mac runs from its battery
        holdCharging,  // charging off at the limit, the adapter still powering the Mac
    };

    int limit = 100;  // percent; clamped to 1-100 by the limiter
    Mode mode = Mode::hold;
    // Write everything again, even when it repeats the last apply.
    bool force = false;

    bool safetyDrain() const { return mode == Mode::safetyDrain; }
    bool holdCharging() const { return mode == Mode::holdCharging; }

    friend bool operator==(const ChargeLimitRequest&, const ChargeLimitRequest&) = default;
};

}  // namespace quillmar::hardware
