#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/hardware/SensorReading.h"
#include "daemon/policy/FanTarget.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {

class CollisionArbitrator;
class FanHardware;
class PolicyEventLog;
class SensorSource;
struct PolicySnapshot;
struct PolicyTickState;

// The user's fan policy: the configured curves with smart targets, smoothing and the survival
// floor, full speed while a local model is inferencing, the heat-protection ramp of the
// battery, and handing the fans back to the system. Every write goes through the arbitrator.
// The ramp holds from the battery pass that sets it until heat protection ends: no fan step
// in between hands the fans back or runs them slower. Runs on the runtime-control queue, where
// its state lives.
class FanPolicy {
public:
    enum class Intent { localModelBoost, configuredCurve, automatic };

    struct Collaborators {
        CollisionArbitrator& arbitrator;
        FanHardware& fans;
        SensorSource& sensors;
        PolicyEventLog& eventLog;
        const platform::Clock& clock;
    };

    struct SmartTargetDemand {
        double percent = 0;
        double effectiveTemp = 0;
        std::optional<std::string> sensorKey;
    };

    // `tick` is the engine's: its count paces the boost log line and its local-model state
    // decides the boost.
    FanPolicy(Collaborators collaborators, const PolicyTickState& tick);

    Intent intent(const PolicySnapshot& config) const;
    // The tick's fan step: drive the fans as the policy asks, or hand them back once; under the
    // heat-protection ramp, never below it.
    void runTick(const PolicySnapshot& config, double cpuTemp, const std::vector<hardware::SensorReading>& readings);
    bool apply(Intent intent, double temp, const std::vector<hardware::SensorReading>& readings,
               const PolicySnapshot& config);
    // Applies the policy again from fresh readings (after heat protection, on a settings
    // restore); true when the fans took it.
    bool reapply(const PolicySnapshot& config);
    void updateSurvivalThrottlingIfNeeded(double temp, const PolicySnapshot& config);
    // Ramps the fans for heat protection and holds that ramp as their floor until it ends.
    void applyHeatProtectionFanRamp(double batteryTemp, double targetTemp);
    // Heat protection ended, or the hardware went back to the system's defaults.
    void endHeatProtectionRamp() { heatRampPercent_.reset(); }
    bool restoreToAutomatic();

    // Readings between 0 and 120 °C only.
    std::vector<hardware::SensorReading> validSensorReadings();
    // One or two fans on a model that may be driven with the CPU sensor verified; absent otherwise.
    std::optional<int> validatedManualFanCount();
    static std::vector<FanTarget> fanTargets(int fanCount, int rpm);
    static SmartTargetDemand smartTargetDemand(const std::vector<hardware::SensorReading>& readings,
                                               const PolicySnapshot& config);

    bool isSurvivalThrottlingActive() const { return survivalThrottlingActive_; }
    // Whether the fans may still be under the policy's control, so the tick has to hand them
    // back before it can stay idle.
    bool lastFanPolicyEnabled() const { return lastFanPolicyEnabled_; }
    void setLastFanPolicyEnabled(bool enabled) { lastFanPolicyEnabled_ = enabled; }

private:
    bool applyLocalModelBoost(double temp);
    bool applyConfiguredCurves(double temp, const std::vector<hardware::SensorReading>& readings,
                               const PolicySnapshot& config);
    std::pair<std::int64_t, std::int64_t> fanSpeedRange(int fanIndex);
    std::optional<std::int64_t> fanMaximum(int fanIndex);

    Collaborators collaborators_;
    const PolicyTickState& tick_;

    bool lastFanPolicyEnabled_ = false;
    bool survivalThrottlingActive_ = false;
    std::optional<double> smoothedLeftPercent_;
    std::optional<double> smoothedRightPercent_;
    std::optional<double> heatRampPercent_;  // while heat protection holds the fans
};

}  // namespace quillmar::policy
