/*
 * Turns one context into at most one protective decision per rule by comparing a few fields with
 * fixed limits. A rule that does not fire returns nothing; one that fires goes through decide(),
 * which adds its id and severity. The rules keep no state between calls and do not see each other,
 * so several can fire on the same context and InterlockEngine returns the winner.
 */
#include "daemon/policy/InterlockRules.h"

namespace quillmar::policy {

std::optional<InterlockDecision> SCRAMInterlock::evaluate(const InterlockContext& c) const {
    // Any single runaway can be a bad reading; two at once means the machine really is in
    // trouble, so only then is everything dropped back to vanilla in one step.
    int conditions = 0;
    // A missing battery temperature adds nothing. The CPU limit is inclusive, the other three are
    // strict: CPU 105.0 with battery 51.0 counts 2 and fires, CPU 105.0 with battery 50.0 counts 1
    // and does not.
    if (c.batteryTemp && *c.batteryTemp > 50.0) ++conditions;
    if (c.cpuTemp >= 105.0) ++conditions;
    if (c.daemonMemoryMB > 300.0) ++conditions;
    if (c.xpcRequestsPerSecond > 25.0) ++conditions;
    if (conditions < 2) return std::nullopt;
    return decide(InterlockAction::scram, "SCRAM interlock requested atomic safe fallback.", std::nullopt, 50);
}

std::optional<InterlockDecision> BatteryThermalInterlock::evaluate(const InterlockContext& c) const {
    // The negated comparison keeps a NaN temperature from firing, as NaN is never greater than 45.
    if (!c.batteryTemp || !(*c.batteryTemp > 45.0)) return std::nullopt;
    return decide(InterlockAction::chargeBlock, "Battery thermal interlock blocked charging.", std::nullopt, 50);
}

std::optional<InterlockDecision> SelfHealInterlock::evaluate(const InterlockContext& c) const {
    if (!(c.daemonMemoryMB > 200.0)) return std::nullopt;
    return decide(InterlockAction::safeFallback, "Daemon memory interlock requested safe fallback.");
}

std::optional<InterlockDecision> SleepAssertionInterlock::evaluate(const InterlockContext& c) const {
    if (!c.sleepAssertionOrphaned) return std::nullopt;
    return decide(InterlockAction::releaseSleepAssertion,
                  "Orphaned sleep assertion interlock requested forced release.");
}

std::optional<InterlockDecision> ClamshellInterlock::evaluate(const InterlockContext& c) const {
    if (!(c.isClamshellClosed && c.isOnBattery)) return std::nullopt;
    return decide(InterlockAction::restoreFanAuto, "Closed clamshell on battery restored fans to auto.");
}

std::optional<InterlockDecision> SensorFallbackInterlock::evaluate(const InterlockContext& c) const {
    if (!c.sensorFallbackActive) return std::nullopt;
    // A load of 90 asks for full duty; exactly 80 still asks for 50 percent.
    const double percent = c.cpuLoadPercent > 80.0 ? 100.0 : 50.0;
    return decide(InterlockAction::fanBlindMode, "Sensor fallback interlock entered blind fan mode.", percent);
}

std::optional<InterlockDecision> XPCOverloadInterlock::evaluate(const InterlockContext& c) const {
    if (!(c.xpcRequestsPerSecond > 10.0)) return std::nullopt;
    return decide(InterlockAction::rejectRequest, "XPC overload interlock engaged.");
}

std::optional<InterlockDecision> ExternalLoadInterlock::evaluate(const InterlockContext& c) const {
    // The level limit is inclusive: 71 percent fires, 72 does not.
    if (!(c.externalPowerConnected && c.batteryAmperage < 0 && c.batteryPercent <= 71)) return std::nullopt;
    return decide(InterlockAction::chargeAllow,
                  "External power vampire-drain interlock requested charge limit release.", std::nullopt, 100);
}

std::optional<InterlockDecision> ProcessContextInterlock::evaluate(const InterlockContext& c) const {
    // A target of 0 lies outside the rejected band, so it passes at any load, as does 1500.
    if (!(c.cpuLoadPercent > 80.0 && c.fanTargetRPM >= 1 && c.fanTargetRPM <= 1499)) return std::nullopt;
    return decide(InterlockAction::rejectRequest, "Heavy process interlock rejected low fan target.");
}

}  // namespace quillmar::policy
