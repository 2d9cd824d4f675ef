/*
 * Turns temperatures and a policy snapshot into a list of fan targets and hands it to the
 * arbitrator. runTick and reapply choose an intent and apply carries it out; the curve and boost
 * branches first ask validatedManualFanCount whether the fans may be driven, and go back to
 * automatic control if not. State carries over between passes: the smoothed percentages, the
 * survival flag, the heat ramp, and lastFanPolicyEnabled_, which remembers that a hand-back may
 * still be owed. The ramp set by applyHeatProtectionFanRamp acts as a floor for later curve passes
 * until it is reset.
 */
#include "daemon/policy/FanPolicy.h"

#include <algorithm>
#include <cmath>

#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/FanHardware.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PolicySnapshot.h"
#include "daemon/policy/PolicyTickState.h"
#include "daemon/policy/SensorSource.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// Where a fan's range cannot be read, a speed still has to come from somewhere.
constexpr std::int64_t kDefaultMinRPM = 1200;
constexpr std::int64_t kDefaultMaxRPM = 6000;
// The two weights add up to 1, so smoothing values between 0 and 100 stays between 0 and 100 and a
// steady input is approached without overshoot.
constexpr double kSmoothingNew = 0.3;
constexpr double kSmoothingPrevious = 0.7;
constexpr const char* kRestoreTrigger = "policy_restore_auto";

// A whole number keeps its fraction, so 65 prints as 65.0; a value that is not finite prints as
// null.
std::string plainNumber(double value) {
    json j = value;  // the shortest form that reads back as the same double
    return j.dump();
}

// Spreads the percentage linearly over the span above the minimum: 50 % of 1200 to 6000 gives 1200
// + 2400 = 3600. Anything under 1 % counts as 1 %, fractions of an RPM are cut off, and a maximum
// below the minimum counts as an empty span, which yields the minimum.
std::int64_t speedFor(double percent, std::int64_t minimum, std::int64_t maximum) {
    const double p = std::clamp(percent, 1.0, 100.0);
    return minimum +
           static_cast<std::int64_t>(p / 100.0 * static_cast<double>(std::max<std::int64_t>(maximum - minimum, 0)));
}

// The floor goes in before smoothing, so a sudden floor is still reached gradually.
double smoothed(double raw, double floor, std::optional<double>& state) {
    double value = std::clamp(std::max(floor, raw), 0.0, 100.0);
    // Without an earlier value the input is taken whole. After that a stored 40 and a new 80 give
    // 0.3 * 80 + 0.7 * 40 = 52, and 60.4 on the following pass.
    if (state) value = kSmoothingNew * value + kSmoothingPrevious * *state;
    state = value;
    return value;
}

}  // namespace

// Collaborators is a bundle of references and tick_ is one too, so everything passed in must
// outlive this object, and the tick state is read live at each use.
FanPolicy::FanPolicy(Collaborators collaborators, const PolicyTickState& tick)
    : collaborators_(collaborators), tick_(tick) {}

FanPolicy::Intent FanPolicy::intent(const PolicySnapshot& config) const {
    // Tested before fanPolicyEnabled, so the boost applies even while the user's curve policy is
    // off.
    if (config.smartAppPresetEnabled && tick_.localModel == shared::LLMState::inferencing) {
        return Intent::localModelBoost;
    }
    return config.fanPolicyEnabled ? Intent::configuredCurve : Intent::automatic;
}

void FanPolicy::runTick(const PolicySnapshot& config, double cpuTemp,
                        const std::vector<hardware::SensorReading>& readings) {
    const auto wanted = intent(config);
    // Fans that may no longer be driven (the CPU sensor lost its verification, say) are not held.
    if (heatRampPercent_ && !validatedManualFanCount()) heatRampPercent_.reset();
    if (heatRampPercent_) {
        // The fans are ours while the ramp holds; automatic fans simply stay on it.
        lastFanPolicyEnabled_ = true;
        if (wanted != Intent::automatic) apply(wanted, cpuTemp, readings, config);
        return;
    }
    if (wanted != Intent::automatic) {
        // Set whatever apply returns, so that an automatic tick after a failed write still
        // attempts the hand-back.
        lastFanPolicyEnabled_ = true;
        apply(wanted, cpuTemp, readings, config);
        return;
    }
    // Idle needs both: no hand-back owed and the arbitrator reporting automatic fans. Fans found
    // under manual control are handed back even if this policy has not driven them.
    if (!lastFanPolicyEnabled_ && collaborators_.arbitrator.fansAreAutomatic()) return;
    // A failed restore keeps the flag true, so the next automatic tick tries again.
    lastFanPolicyEnabled_ = !collaborators_.arbitrator.restoreFansToAuto(kRestoreTrigger);
}

bool FanPolicy::reapply(const PolicySnapshot& config) {
    const auto wanted = intent(config);
    if (heatRampPercent_ && wanted == Intent::automatic) {
        // The heat-protection ramp is what the policy runs now, and it is in place.
        lastFanPolicyEnabled_ = true;
        return true;
    }
    // A missing CPU temperature counts as 0, which leaves the smart targets as the only source of
    // heat for the curve.
    const double temp = collaborators_.sensors.cpuSnapshot(collaborators_.clock.uptime()).temperature.value_or(0);
    const bool ok = apply(wanted, temp, validSensorReadings(), config);
    // Cleared only by a hand-back that worked; a driven fan or a failed restore leaves work for a
    // later tick.
    lastFanPolicyEnabled_ = !(wanted == Intent::automatic && ok);
    return ok;
}

// Issues the write and nothing more: the ramp and lastFanPolicyEnabled_ stay as they are, so
// recording the outcome is up to the caller.
bool FanPolicy::restoreToAutomatic() {
    return collaborators_.arbitrator.restoreFansToAuto(kRestoreTrigger);
}

// Each end is replaced on its own when absent or below 1, so a fan that reports a minimum of 2000
// and no maximum gets 2000 to 6000.
std::pair<std::int64_t, std::int64_t> FanPolicy::fanSpeedRange(int fanIndex) {
    const auto range = collaborators_.fans.readFanRange(fanIndex);
    std::int64_t minimum = range.minimumRPM.value_or(0);
    std::int64_t maximum = range.maximumRPM.value_or(0);
    if (minimum < 1) minimum = kDefaultMinRPM;
    if (maximum < 1) maximum = kDefaultMaxRPM;
    return {minimum, maximum};
}

// Unlike fanSpeedRange this substitutes nothing, because the boost must not present a default as
// the fan's real maximum.
std::optional<std::int64_t> FanPolicy::fanMaximum(int fanIndex) {
    const std::int64_t maximum = collaborators_.fans.readFanRange(fanIndex).maximumRPM.value_or(0);
    return maximum >= 1 ? std::optional<std::int64_t>(maximum) : std::nullopt;
}

bool FanPolicy::apply(Intent wanted, double temp, const std::vector<hardware::SensorReading>& readings,
                      const PolicySnapshot& config) {
    switch (wanted) {
        case Intent::automatic:
            return restoreToAutomatic();
        case Intent::configuredCurve:
            return applyConfiguredCurves(temp, readings, config);
        case Intent::localModelBoost:
            break;
    }
    return applyLocalModelBoost(temp);
}

bool FanPolicy::applyLocalModelBoost(double temp) {
    const auto count = validatedManualFanCount();
    if (!count) {
        restoreToAutomatic();
        // False even when the hand-back worked, since the boost that was asked for did not take
        // place.
        return false;
    }
    // Each fan at its own maximum; one whose maximum cannot be read gets no speed of ours.
    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) targets.push_back({i, true, fanMaximum(i)});
    const bool ok = collaborators_.arbitrator.applyFanTargets(
        "fan.llm_boost", "llm_state=inferencing", "LLM 추론 감지로 팬을 최대로 올렸습니다.",
        json{{"cpu_temp", temp}, {"llm_state", std::string(shared::rawValue(tick_.localModel))}}, targets);
    // The targets go out on each boost pass; only the log line is thinned, to tick counts
    // divisible by 30.
    if (tick_.count % 30 == 0) {
        collaborators_.eventLog.log("INFO", "Boosted fans to max due to inferencing. CPU: " + plainNumber(temp) + "°C");
    }
    return ok;
}

bool FanPolicy::applyConfiguredCurves(double temp, const std::vector<hardware::SensorReading>& readings,
                                      const PolicySnapshot& config) {
    const auto count = validatedManualFanCount();
    if (!count) {
        restoreToAutomatic();
        return false;
    }
    const auto demand = smartTargetDemand(readings, config);
    // A smart target can lift this above the CPU temperature, and it then drives the curves, the
    // survival floor and throttling alike. A sensor at 60 with a target of 50 scales to 96; if its
    // demand wins and the CPU is cooler, the floor becomes 80 %.
    const double effective = std::max(temp, demand.effectiveTemp);
    const double rawLeft = std::max(demand.percent, config.currentCurve.percentAt(effective));
    const double rawRight =
        config.isUnifiedFanControl ? rawLeft : std::max(demand.percent, config.currentCurveRight.percentAt(effective));
    // Checked from the hottest step down, so 105 gets 100 % and not 80 %. A floor above 0 also
    // labels the request below as a survival override.
    const double floor = effective >= 105.0 ? 100.0 : effective >= 95.0 ? 80.0 : 0.0;
    // Under heat protection the curve runs the fans no slower than its ramp.
    const double heatFloor = heatRampPercent_.value_or(0.0);
    // The ramp is applied after smoothing and is not stored in the smoothed state, so once it ends
    // the curve continues from its own value.
    const double left = std::max(smoothed(rawLeft, floor, smoothedLeftPercent_), heatFloor);
    // Smoothed even under unified control, which keeps the right state current for a switch to
    // separate curves.
    const double right = std::max(smoothed(rawRight, floor, smoothedRightPercent_), heatFloor);

    updateSurvivalThrottlingIfNeeded(effective, config);

    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) {
        const double percent = config.isUnifiedFanControl || i == 0 ? left : right;
        const auto [minimum, maximum] = fanSpeedRange(i);
        // Caught before speedFor, which would raise 0 % to 1 % and keep the fan manual.
        if (percent <= 0) {
            targets.push_back({i, false, std::nullopt});
            continue;
        }
        const std::int64_t rpm = speedFor(percent, minimum, maximum);
        targets.push_back({i, rpm >= 1, rpm >= 1 ? std::optional<std::int64_t>(rpm) : std::nullopt});
    }

    const bool survival = floor > 0;
    json snapshot = json::object();
    snapshot["cpu_temp"] = temp;
    snapshot["effective_temp"] = effective;
    snapshot["smart_target_sensor"] = demand.sensorKey.value_or("");
    snapshot["preset_name"] = config.currentPresetName;
    snapshot["unified"] = config.isUnifiedFanControl;
    snapshot["left_percent"] = left;
    snapshot["right_percent"] = right;
    snapshot["raw_left_percent"] = rawLeft;
    snapshot["raw_right_percent"] = rawRight;
    if (heatRampPercent_) snapshot["heat_protection_floor_percent"] = *heatRampPercent_;
    return collaborators_.arbitrator.applyFanTargets(
        survival ? "fan.survival_override" : "fan.curve", survival ? "cpu_temp >= survival_floor" : "policy_tick",
        survival ? "고온 보호를 위해 팬 최소 출력을 강제했습니다." : "팬 커브 정책을 적용했습니다.", snapshot, targets);
}

FanPolicy::SmartTargetDemand FanPolicy::smartTargetDemand(const std::vector<hardware::SensorReading>& readings,
                                                          const PolicySnapshot& config) {
    SmartTargetDemand best;
    for (const auto& [key, target] : config.smartTargetConfig.targets) {
        // Skips zero, negative and NaN targets, which the division below could not use.
        if (!(target > 0)) continue;
        auto reading = std::find_if(readings.begin(), readings.end(), [&](const auto& r) { return r.key == key; });
        if (reading == readings.end()) continue;
        // A sensor sitting at its own target reads as 80 °C on the curve.
        const double scaled = std::clamp(reading->value / target * 80.0, 0.0, 120.0);
        const double demand = config.currentCurve.percentAt(scaled);
        // Strictly greater, so a zero demand never names a sensor and the first of two equal
        // demands stays. The left curve is the one asked, and its demand counts for both sides.
        if (demand > best.percent) {
            best.percent = demand;
            // The hotter of the real and scaled values: a sensor at 100 with a target of 100
            // scales to 80 but still counts as 100 for the survival floor.
            best.effectiveTemp = std::max(reading->value, scaled);
            best.sensorKey = key;
        }
    }
    return best;
}

// Tracks a state and logs its changes; it writes no fan speed. Entry and release use separate
// limits, so with a threshold of 100 and a cooldown target of 85 the state starts at 100, holds at
// 90 and ends at 85. Events are recorded on transitions only, and disabling the feature while
// active counts as a release.
void FanPolicy::updateSurvivalThrottlingIfNeeded(double temp, const PolicySnapshot& config) {
    const auto& c = config.survivalThrottlingConfig;
    bool& active = survivalThrottlingActive_;
    auto record = [&](const char* trigger, const json& snapshot, const char* action, const char* summary) {
        collaborators_.eventLog.recordDecisionEvent("thermal.survival_throttling", trigger, snapshot, action,
                                                    "recorded", summary);
    };
    if (!c.enabled) {
        if (!active) return;
        active = false;
        record("disabled", json{{"temp", temp}}, "release_throttle",
               "생존형 쓰로틀링이 비활성화되어 해제 상태로 전환했습니다.");
        return;
    }
    if (active) {
        if (temp > c.cooldownTarget) return;
        active = false;
        record("temp <= cooldown", json{{"temp", temp}, {"cooldown_target", c.cooldownTarget}}, "release_throttle",
               "온도가 안정되어 생존형 쓰로틀링 상태를 해제했습니다.");
        return;
    }
    if (temp < c.threshold) return;
    active = true;
    record("temp >= threshold", json{{"temp", temp}, {"threshold", c.threshold}}, "enter_throttle",
           "고온 보호를 위해 생존형 쓰로틀링 상태에 진입했습니다.");
}

void FanPolicy::applyHeatProtectionFanRamp(double batteryTemp, double targetTemp) {
    const auto count = validatedManualFanCount();
    if (!count) {
        // Fans that may not be driven have no ramp to hold.
        heatRampPercent_.reset();
        restoreToAutomatic();
        return;
    }
    const double over = batteryTemp - targetTemp;
    // Below the target the ramp still runs at 35 %. It climbs to 75 % at 15 degrees over and stays
    // there; 7.5 degrees over gives 35 + 40 * 0.5 = 55 %.
    const double percent = over < 0 ? 35.0 : 35.0 + 40.0 * std::min(over / 15.0, 1.0);
    // Stored before the write and regardless of its result, so the next tick already treats the
    // ramp as held.
    heatRampPercent_ = percent;
    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) {
        const auto [minimum, maximum] = fanSpeedRange(i);
        targets.push_back({i, true, speedFor(percent, minimum, maximum)});
    }
    collaborators_.arbitrator.applyFanTargets("interlock.battery_heat_protection.fan", "battery_temp_above_target",
                                              "히트 프로텍션이 배터리 온도에 따라 내부 팬 램프를 적용했습니다.",
                                              json{{"battery_temp", batteryTemp},
                                                   {"target_temp", targetTemp},
                                                   {"fan_percent", percent},
                                                   {"fan_count", *count}},
                                              targets);
}

std::vector<hardware::SensorReading> FanPolicy::validSensorReadings() {
    std::vector<hardware::SensorReading> valid;
    for (auto& reading : collaborators_.sensors.readings()) {
        // Both ends are excluded, and NaN fails the comparisons too.
        if (reading.value > 0 && reading.value < 120) valid.push_back(std::move(reading));
    }
    return valid;
}

std::optional<int> FanPolicy::validatedManualFanCount() {
    auto reported = collaborators_.arbitrator.validatedFanCountForControl();
    // An absent or unsupported count becomes 0, and the verdict is left to supportsSafeFanControl.
    // Sensor verification is looked up afresh on each call, so a pass must ask again and not reuse
    // an earlier answer.
    const int count = reported && (*reported == 1 || *reported == 2) ? *reported : 0;
    const bool verified = collaborators_.sensors.cpuSnapshot(collaborators_.clock.uptime()).isVerified;
    if (!collaborators_.fans.supportsSafeFanControl(count, verified)) return std::nullopt;
    return count;
}

// A speed of 0 or less asks for automatic control: (2, 0) yields two automatic targets, (2, 3000)
// two manual ones at 3000. An unsupported count yields an empty list.
std::vector<FanTarget> FanPolicy::fanTargets(int fanCount, int rpm) {
    std::vector<FanTarget> targets;
    if (fanCount != 1 && fanCount != 2) return targets;
    for (int i = 0; i < fanCount; ++i) {
        targets.push_back({i, rpm > 0, rpm > 0 ? std::optional<std::int64_t>(rpm) : std::nullopt});
    }
    return targets;
}

}  // namespace quillmar::policy
