/*
 * Picks the fan decision that stands now. read() gets the newest row and goes on to query the
 * curve's row and the policy just where that row is not about the curve. decisive() then weighs
 * these records without reading anything itself, and a condition that fails there falls back to
 * the newest row.
 */
#include "Quillmar/ControlCore/FanDecisionReading.h"

#include "Quillmar/ControlCore/SettingVerdict.h"

namespace quillmar::controlcore {
namespace {

std::optional<shared::EvidenceEvent> newestOf(const FanDecisionReading::Source& source, const std::string& prefix) {
    const auto events = source.events(1, prefix);
    if (!events || events->empty()) return std::nullopt;
    return events->front();
}

}  // namespace

bool FanDecisionReading::asksForTheCurvesRow(const std::optional<shared::EvidenceEvent>& newest) {
    return newest && !SettingVerdict::isCurveDecision(*newest);
}

std::optional<shared::EvidenceEvent> FanDecisionReading::decisive(const Records& records) {
    const auto& newest = records.newest;
    if (!asksForTheCurvesRow(newest)) return newest;
    const auto& curve = records.newestCurve;
    // The id is compared in full because rows are queried by prefix, and "fan.curve" would match
    // longer ids too.
    if (!curve || curve->policyID != kCurvePolicy || curve->resultState != "success" || curve->trigger != kTickTrigger)
        return newest;
    const auto& policy = records.policy;
    if (!policy || policy->fanPolicyEnabled != true || policy->appLeaseActive != true) return newest;
    const auto handedBackAt = newest->createdTime();
    const auto curveAt = curve->createdTime();
    if (!handedBackAt || !curveAt || *curveAt > *handedBackAt) return newest;
    // With a curve row at 11:55:00 and a hand-back at 12:00:00, the hand-back stands until
    // 12:00:03, the curve's row from then until 12:05:00, and the hand-back again afterwards.
    if (records.now - *handedBackAt < kTickGrace) return newest;
    if (records.now - *curveAt >= kRepeatWindow) return newest;
    return curve;
}

std::optional<shared::EvidenceEvent> FanDecisionReading::read(const Source& source, platform::Clock::WallTime now,
                                                              std::optional<shared::EvidenceEvent> newest) {
    if (!newest) newest = newestOf(source, kFanPolicyPrefix);
    if (!asksForTheCurvesRow(newest)) return newest;
    return decisive({.newest = std::move(newest),
                     .newestCurve = newestOf(source, kCurvePolicy),
                     .policy = source.policy(),
                     .now = now});
}

}  // namespace quillmar::controlcore
