#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::policy {

// What a battery decision's write came to, read from the charge limiter's apply record right
// after the call: the decision log says "applied" only when the hardware holds it, so a write
// the Mac refused never reads as a change that took place.
struct ChargeApplyOutcome {
    // "applied", "failed" (the write or its helper failed) or "blocked" (a safety state of the
    // limiter, or hardware that cannot do it, answered instead).
    std::string result;
    // Why it was not applied, empty when it was: "hardware_refused", "helper_stopped",
    // "helper_missing", "battery_hot", "battery_low", "system_charging", "unsupported".
    std::string reason;

    static ChargeApplyOutcome of(const nlohmann::json& applyRecord);

    bool applied() const { return result == "applied"; }
    // Adds "apply_result", "apply_reason" and what the limiter's record said ("apply_status",
    // "apply_operation", "apply_error_code") to a decision's input snapshot.
    void describeIn(nlohmann::json& snapshot, const nlohmann::json& applyRecord) const;
    // The decision's own summary when applied; otherwise one saying why it was not.
    std::string summary(const std::string& decisionSummary) const;

    friend bool operator==(const ChargeApplyOutcome&, const ChargeApplyOutcome&) = default;
};

}  // namespace quillmar::policy
