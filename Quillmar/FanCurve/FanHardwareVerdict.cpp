#include "Quillmar/FanCurve/FanHardwareVerdict.h"

namespace quillmar::fanpage {

bool FanHardwareVerdict::isCurveDecision(const shared::EvidenceEvent& event) {
    return event.policyID == "fan.curve" || event.policyID == "fan.survival_override";
}

std::optional<std::string> FanHardwareVerdict::refusal(const shared::EvidenceEvent& event) {
    if (!isCurveDecision(event) || event.resultState == "success") return std::nullopt;
    // The daemon's summary names what it meant to do, not what failed: the action and its
    // result say that.
    return event.action + ": " + event.resultState;
}

}  // namespace quillmar::fanpage
