#include "Quillmar/ControlCore/FanDecisionReading.h"

#include "Quillmar/ControlCore/SettingVerdict.h"

namespace quillmar::controlcore {

bool FanDecisionReading::asksForTheCurvesRow(const std::optional<shared::EvidenceEvent>& newest) {
    return newest && !SettingVerdict::isCurveDecision(*newest);
}

std::optional<shared::EvidenceEvent> FanDecisionReading::decisive(const Records& records) {
    const auto& newest = records.newest;
    if (!asksForTheCurvesRow(newest)) return newest;
    const auto& curve = records.newestCurve;
    if (!curve || curve->policyID != "fan.curve" || curve->resultState != "success" || curve->trigger != kTickTrigger)
        return newest;
    const auto& policy = records.policy;
    if (!policy || policy->fanPolicyEnabled != true || policy->appLeaseActive != true) return newest;
    const auto handedBackAt = newest->createdTime();
    const auto curveAt = curve->createdTime();
    if (!handedBackAt || !curveAt || *curveAt > *handedBackAt) return newest;
    if (records.now - *handedBackAt < kTickGrace) return newest;
    if (records.now - *curveAt >= kRepeatWindow) return newest;
    return curve;
}

}  // namespace quillmar::controlcore
