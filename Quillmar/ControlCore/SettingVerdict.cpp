#include "Quillmar/ControlCore/SettingVerdict.h"

namespace quillmar::controlcore {

std::optional<SettingVerdict> SettingVerdict::ofChargeApply(const shared::PowerPolicyState& policy) {
    if (!policy.lastChargeApplyStatus) return std::nullopt;
    const std::string& status = *policy.lastChargeApplyStatus;
    if (policy.chargeApplyFailed()) {
        // A reason always, even when the daemon gave none.
        const std::string summary = policy.lastChargeApplySummary.value_or("");
        // The daemon marks a limit the battery itself refused, and says why in its words.
        const bool battery = policy.lastChargeApply && policy.lastChargeApply->is_object() &&
                             policy.lastChargeApply->value("error_code", "") == "ERR_BATTERY_LIMIT_REFUSED";
        return SettingVerdict{State::refused, summary.empty() ? status : summary, false, battery && !summary.empty()};
    }
    if (status == "success") return SettingVerdict{State::inForce, {}};
    // "unknown" (not carried to the hardware yet) and "yield" (charging handed to the system
    // for safety): held, but not in force.
    return SettingVerdict{};
}

const std::string& SettingVerdict::shownReason() const {
    static const std::string none;
    return refused() && reasonInWords ? reason : none;
}

bool SettingVerdict::isCurveDecision(const shared::EvidenceEvent& decision) {
    return decision.policyID == "fan.curve" || decision.policyID == "fan.survival_override";
}

SettingVerdict SettingVerdict::ofFanDecision(const shared::EvidenceEvent& decision) {
    if (!isCurveDecision(decision)) return {};
    if (decision.resultState == "success") return {State::inForce, {}};
    // The machine refused and said why: its reason, in its own words.
    if (decision.resultState == "refused" && !decision.summary.empty())
        return {State::refused, decision.summary, false, true};
    // The daemon's summary names what it meant to do, not what failed: the action and its
    // result say that.
    return {State::refused, decision.action + ": " + decision.resultState};
}

}  // namespace quillmar::controlcore
