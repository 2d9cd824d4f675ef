/*
 * Turns temperatures into fan targets for the arbitrator, or gives the fans back to automatic
 * control. fanIntent picks the mode and applyFanPolicy carries it out; for a curve, the smart
 * targets, a high-temperature floor and smoothing are combined on the way. Each path that hands
 * over targets first asks validatedManualFanCount, and a refusal there ends in automatic control.
 * Smoothing and the survival throttling state live in runtime_ between calls, so results depend on
 * earlier ones. Battery heat protection has its own ramp, after which
 * restoreFanControlAfterHeatProtection returns to the mode then in force.
 */
#include <algorithm>

#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// Where a curve's range keys are missing, a speed still has to come from somewhere.
constexpr std::int64_t kDefaultMinRPM = 1200;
constexpr std::int64_t kDefaultMaxRPM = 6000;
// The two weights add up to 1, so a steady input is approached without overshoot. From 20 percent
// with a constant demand of 100, the next values are 44 and then 60.8.
constexpr double kSmoothingNew = 0.3;
constexpr double kSmoothingPrevious = 0.7;

std::string llmStateName(shared::LLMState state) {
    switch (state) {
        case shared::LLMState::idle:
            return "Idle";
        case shared::LLMState::keepAlive:
            return "Keep Alive";
        case shared::LLMState::inferencing:
            return "Inferencing";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new state is left out.
    return "Idle";
}

// For log text: 72.5 comes out as "72.5", where std::to_string would give "72.500000".
std::string plainNumber(double value) {
    json j = value;  // the shortest form that reads back as the same double
    return j.dump();
}

// Maps percent linearly onto the range: 50 percent of 1200 to 6000 gives 3600. Anything below 1
// percent counts as 1, so callers must deal with "off" themselves. A maximum below the minimum
// gives the minimum.
std::int64_t speedFor(double percent, std::int64_t minimum, std::int64_t maximum) {
    const double p = std::clamp(percent, 1.0, 100.0);
    return minimum +
           static_cast<std::int64_t>(p / 100.0 * static_cast<double>(std::max<std::int64_t>(maximum - minimum, 0)));
}

}  // namespace

// The boost comes first and works with the fan policy switched off; it needs both the preset and a
// model that is inferencing right now.
PolicyEngine::FanPolicyIntent PolicyEngine::fanIntent(const PolicySnapshot& config) const {
    if (config.smartAppPresetEnabled && runtime_.currentLLMState == shared::LLMState::inferencing) {
        return FanPolicyIntent::localModelBoost;
    }
    return config.fanPolicyEnabled ? FanPolicyIntent::configuredCurve : FanPolicyIntent::automatic;
}

bool PolicyEngine::restoreFansToAuto() {
    return collaborators_.arbitrator->restoreFansToAuto("policy_restore_auto");
}

std::pair<std::int64_t, std::int64_t> PolicyEngine::fanSpeedRange(int fanIndex) {
    const auto range = collaborators_.fanRange ? collaborators_.fanRange(fanIndex) : platform::SMCFanRange{};
    std::int64_t minimum = range.minimumRPM.value_or(0);
    std::int64_t maximum = range.maximumRPM.value_or(0);
    // Each bound is replaced on its own, so a fan that reports only its maximum keeps it. With no
    // range source at all, the result is 1200 to 6000.
    if (minimum < 1) minimum = kDefaultMinRPM;
    if (maximum < 1) maximum = kDefaultMaxRPM;
    return {minimum, maximum};
}

// True means the chosen intent was carried out. A fall back to automatic control because manual
// control was refused returns false, even if the fans were handed back.
bool PolicyEngine::applyFanPolicy(FanPolicyIntent intent, double temp,
                                  const std::vector<hardware::SensorReading>& readings, const PolicySnapshot& config) {
    switch (intent) {
        case FanPolicyIntent::automatic:
            return restoreFansToAuto();
        case FanPolicyIntent::configuredCurve:
            return applyConfiguredFanCurves(temp, readings, config);
        case FanPolicyIntent::localModelBoost:
            break;
    }
    const auto count = validatedManualFanCount();
    if (!count) {
        restoreFansToAuto();
        return false;
    }
    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) {
        // No default maximum is used here, unlike in fanSpeedRange: a fan without a reported
        // maximum gets a target without a speed, not an invented one.
        const std::int64_t maximum =
            collaborators_.fanRange ? collaborators_.fanRange(i).maximumRPM.value_or(0) : std::int64_t{0};
        targets.push_back({i, true, maximum >= 1 ? std::optional<std::int64_t>(maximum) : std::nullopt});
    }
    const bool ok = collaborators_.arbitrator->applyFanTargets(
        "fan.llm_boost", "llm_state=inferencing", "LLM 추론 감지로 팬을 최대로 올렸습니다.",
        json{{"cpu_temp", temp}, {"llm_state", llmStateName(runtime_.currentLLMState)}}, targets);
    // At most one line in thirty ticks, as the boost is applied anew for as long as inference
    // lasts.
    if (runtime_.tickCount % 30 == 0 && collaborators_.eventLog) {
        collaborators_.eventLog->log("INFO",
                                     "Boosted fans to max due to inferencing. CPU: " + plainNumber(temp) + "°C");
    }
    return ok;
}

bool PolicyEngine::applyConfiguredFanCurves(double temp, const std::vector<hardware::SensorReading>& readings,
                                            const PolicySnapshot& config) {
    const auto count = validatedManualFanCount();
    if (!count) {
        restoreFansToAuto();
        return false;
    }
    const auto demand = smartTargetDemand(readings, config);
    // The hotter of the CPU and the smart target's temperature drives both curves, the floor and
    // survival throttling.
    const double effective = std::max(temp, demand.effectiveTemp);
    const double rawLeft = std::max(demand.percent, evaluateCurve(effective, config.currentCurve));
    const double rawRight = config.isUnifiedFanControl
                                ? rawLeft
                                : std::max(demand.percent, evaluateCurve(effective, config.currentCurveRight));
    // At 95 °C the smoothing input is at least 80 percent, and at 105 °C it is 100, whatever the
    // curve says.
    const double floor = effective >= 105.0 ? 100.0 : effective >= 95.0 ? 80.0 : 0.0;

    // The floor goes in before smoothing, so a sudden floor is still reached gradually.
    auto smooth = [&](double raw, std::optional<double>& state) {
        double value = std::clamp(std::max(floor, raw), 0.0, 100.0);
        // Without an earlier value the first result is taken whole, so the fans do not ramp up
        // from zero on the first run.
        if (state) value = kSmoothingNew * value + kSmoothingPrevious * *state;
        state = value;
        return value;
    };
    const double left = smooth(rawLeft, runtime_.smoothedLeftPercent);
    // Also run in unified mode, where both sides get the same raw value. The right side's state
    // stays current, so switching to separate curves does not start from an old value.
    const double right = smooth(rawRight, runtime_.smoothedRightPercent);

    updateSurvivalThrottlingIfNeeded(effective, config);

    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) {
        // Fan 0 follows the left curve and the other fan the right one.
        const double percent = config.isUnifiedFanControl || i == 0 ? left : right;
        const auto [minimum, maximum] = fanSpeedRange(i);
        // Handled before speedFor, which would turn 0 into 1 percent and so into a speed above the
        // minimum.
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
    return collaborators_.arbitrator->applyFanTargets(
        survival ? "fan.survival_override" : "fan.curve", survival ? "cpu_temp >= survival_floor" : "policy_tick",
        survival ? "고온 보호를 위해 팬 최소 출력을 강제했습니다." : "팬 커브 정책을 적용했습니다.", snapshot, targets);
}

// Sorts a copy, so the points may come in any order. Outside the curve the end points hold, and
// between two points the speed is interpolated: with 20 percent at 40 °C and 60 percent at 80 °C,
// 50 °C gives 30 percent.
double PolicyEngine::evaluateCurve(double temp, const fancurve::FanCurveSettings& curve) {
    if (curve.points.empty()) return 0;
    auto points = curve.points;
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.temperature < b.temperature; });
    if (temp <= points.front().temperature) return points.front().fanPercent;
    if (temp >= points.back().temperature) return points.back().fanPercent;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        if (!(a.temperature <= temp && temp <= b.temperature)) continue;
        const double span = b.temperature - a.temperature;
        // Keeps two points at the same temperature from causing a division by zero.
        if (span == 0) return b.fanPercent;
        return a.fanPercent + (temp - a.temperature) / span * (b.fanPercent - a.fanPercent);
    }
    return 0;  // only a temperature that compares with nothing (NaN) gets here
}

// Finds the configured sensor that asks for the most fan, always by the left curve. Sensors
// without a current reading are skipped, and on a tie the earlier entry stays.
PolicyEngine::SmartTargetDemand PolicyEngine::smartTargetDemand(const std::vector<hardware::SensorReading>& readings,
                                                                const PolicySnapshot& config) {
    SmartTargetDemand best;
    for (const auto& entry : config.smartTargetConfig.targets) {
        const std::string& key = entry.first;
        const double target = entry.second;
        // Written as a negation so that NaN is turned away along with zero and negative targets,
        // before the division below.
        if (!(target > 0)) continue;
        auto reading = std::find_if(readings.begin(), readings.end(), [&](const auto& r) { return r.key == key; });
        if (reading == readings.end()) continue;
        // A sensor sitting at its own target reads as 80 °C on the curve.
        const double scaled = std::clamp(reading->value / target * 80.0, 0.0, 120.0);
        const double demand = evaluateCurve(scaled, config.currentCurve);
        if (demand > best.percent) {
            best.percent = demand;
            // The scaled value goes back to the caller as a temperature and can trigger its floor:
            // a sensor at 72 °C with a target of 60 scales to 96, which is above the 95 °C step.
            best.effectiveTemp = std::max(reading->value, scaled);
            best.sensorKey = key;
        }
    }
    return best;
}

// Only flips the flag and records the change as an event. The two limits give hysteresis: with a
// threshold of 95 and a cooldown target of 80, it enters at 95, is still active at 90 and releases
// at 80.
void PolicyEngine::updateSurvivalThrottlingIfNeeded(double temp, const PolicySnapshot& config) {
    const auto& c = config.survivalThrottlingConfig;
    bool& active = runtime_.isSurvivalThrottlingActive;
    auto record = [&](const char* trigger, json snapshot, const char* action, const char* summary) {
        if (collaborators_.eventLog) {
            collaborators_.eventLog->recordDecisionEvent("thermal.survival_throttling", trigger, snapshot, action,
                                                         "recorded", summary);
        }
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

// Holds 35 percent at or below the target and climbs to 75 percent at 15 degrees above it, where
// it stays; 7.5 degrees above gives 55. This ramp bypasses the curve's smoothing.
void PolicyEngine::applyHeatProtectionFanRamp(double batteryTemp, double targetTemp) {
    const auto count = validatedManualFanCount();
    if (!count) {
        restoreFansToAuto();
        return;
    }
    const double over = batteryTemp - targetTemp;
    const double percent = over < 0 ? 35.0 : 35.0 + 40.0 * std::min(over / 15.0, 1.0);
    std::vector<FanTarget> targets;
    for (int i = 0; i < *count; ++i) {
        const auto [minimum, maximum] = fanSpeedRange(i);
        targets.push_back({i, true, speedFor(percent, minimum, maximum)});
    }
    collaborators_.arbitrator->applyFanTargets("interlock.battery_heat_protection.fan", "battery_temp_above_target",
                                               "히트 프로텍션이 배터리 온도에 따라 내부 팬 램프를 적용했습니다.",
                                               json{{"battery_temp", batteryTemp},
                                                    {"target_temp", targetTemp},
                                                    {"fan_percent", percent},
                                                    {"fan_count", *count}},
                                               targets);
}

void PolicyEngine::restoreFanControlAfterHeatProtection(const PolicySnapshot& config) {
    const auto intent = fanIntent(config);
    // Without a CPU reading the temperature stays 0, which puts a curve at its lowest point unless
    // a smart target asks for more.
    double temp = 0;
    if (collaborators_.readCPUSensorSnapshot)
        temp = collaborators_.readCPUSensorSnapshot(now()).temperature.value_or(0);
    const bool ok = applyFanPolicy(intent, temp, validSensorReadings(), config);
    // Becomes false only when the intent was automatic and the hand-back succeeded. A failed
    // hand-back leaves it true.
    runtime_.lastFanPolicyEnabled = !(intent == FanPolicyIntent::automatic && ok);
}

std::vector<hardware::SensorReading> PolicyEngine::validSensorReadings() {
    std::vector<hardware::SensorReading> valid;
    if (!collaborators_.readAllTemperatures) return valid;
    for (auto& reading : collaborators_.readAllTemperatures()) {
        // Both bounds are exclusive, and NaN fails the comparison too, so such readings never
        // reach the smart targets.
        if (reading.value > 0 && reading.value < 120) valid.push_back(std::move(reading));
    }
    return valid;
}

// The gate before manual control. A count other than 1 or 2 is passed on as 0, a missing sensor
// reader counts as unverified, and a missing support check is a refusal.
std::optional<int> PolicyEngine::validatedManualFanCount() {
    auto reported = collaborators_.arbitrator->validatedFanCountForControl();
    const int count = reported && (*reported == 1 || *reported == 2) ? *reported : 0;
    const bool verified =
        collaborators_.readCPUSensorSnapshot && collaborators_.readCPUSensorSnapshot(now()).isVerified;
    if (!collaborators_.supportsSafeFanControl || !collaborators_.supportsSafeFanControl(count, verified)) {
        return std::nullopt;
    }
    return count;
}

// Gives each fan the same speed. A count other than 1 or 2 gives an empty list, and an rpm of 0 or
// less gives targets without a speed.
std::vector<FanTarget> PolicyEngine::fanTargets(int fanCount, int rpm) {
    std::vector<FanTarget> targets;
    if (fanCount != 1 && fanCount != 2) return targets;
    for (int i = 0; i < fanCount; ++i) {
        targets.push_back({i, rpm > 0, rpm > 0 ? std::optional<std::int64_t>(rpm) : std::nullopt});
    }
    return targets;
}

}  // namespace quillmar::policy
