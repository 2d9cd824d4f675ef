#pragma once

#include <optional>

namespace quillmar::hardware {

// Whether to hold charging at a limit, with a band below it so that the charger does not
// switch on and off around the limit: charging stops at the limit and resumes only three
// points below it. The last decision is kept across applies.
class ChargeHysteresis {
public:
    static constexpr int kMargin = 3;

    bool shouldBlock(int currentLevel, int limit);
    // Charging was handed back to the system: inside the band it stays allowed.
    void allowCharging() { lastAllowed_ = true; }
    void forget() { lastAllowed_.reset(); }
    // True when the last decision allowed charging; absent before the first one.
    std::optional<bool> lastDecision() const { return lastAllowed_; }

private:
    std::optional<bool> lastAllowed_;
};

}  // namespace quillmar::hardware
