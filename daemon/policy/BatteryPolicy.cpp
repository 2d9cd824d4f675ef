/*
 * Decides on each pass what the charge limiter should do and records why. manage() takes a
 * settings snapshot, reads level and temperature, and lets the first rule that applies decide:
 * one-time full charge, safety drain, heat block, charge protector, standard limit, or no limit.
 * Drain and protector state is reached through the configuration queue, while the heat flag is
 * atomic and read without it. Settings changes raise an epoch, and a pass whose snapshot has gone
 * stale stops before it writes a limit. Changes the policy makes to the settings itself are
 * persisted under a change turn.
 */
#include "daemon/policy/BatteryPolicy.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/ConfiguredPolicy.h"
#include "daemon/policy/FanPolicy.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/SensorSource.h"
#include "daemon/policy/SettingsPersistence.h"
#include "daemon/store/BatteryUserSettings.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using Mode = hardware::ChargeLimitRequest::Mode;

// At 20 % and below manage() switches the charge protector off instead of running it; 21 % still
// runs it.
constexpr int kProtectorLowBatteryCutoff = 20;
// At 10 % and below forceFor() sets the force flag of the charge calls that take it from the
// reading.
constexpr int kForceLevel = 10;
// A one-time full charge counts as done at 99 %, so it does not wait for a last percent that may
// not be reported.
constexpr int kFullChargeLevel = 99;
// The charge protector always drops by the same amount.
constexpr int kChargeProtectorDropPercent = 5;
// The ranges the settings file keeps: a value outside them would be stored differently from
// what the policy acts on, and come back changed after a restart.
constexpr int kMinChargeLimit = static_cast<int>(store::BatteryUserSettings::kMinTargetLimit);
constexpr int kMaxChargeLimit = static_cast<int>(store::BatteryUserSettings::kMaxTargetLimit);
constexpr double kMinMaxBatteryTemp = store::BatteryUserSettings::kMinMaxBatteryTemp;
constexpr double kMaxMaxBatteryTemp = store::BatteryUserSettings::kMaxMaxBatteryTemp;
// A one-time full charge may be asked to return to any limit the hardware takes; the band
// below is what it returns to.
constexpr int kMinRestoreRequest = 1;
constexpr int kMaxRestoreRequest = 100;
// A one-time full charge hands back to a limit in this band, whatever was asked for.
constexpr int kMinRestoreLimit = 50;
constexpr int kMaxRestoreLimit = 95;

// The values the policy acts on, kept inside the ranges the rest of the product accepts, so a
// value that slipped past the edge cannot ask the limiter for something absurd.
PolicySnapshot trustedBatteryValues(PolicySnapshot config) {
    config.targetChargeLimit = std::clamp(config.targetChargeLimit, 1, 100);
    config.chargeProtectorDropPercent = std::clamp(config.chargeProtectorDropPercent, 1, 100);
    // std::clamp would let NaN through, and every comparison with NaN is false, so heat protection
    // could not work with it. A value that is not finite becomes the lowest permitted maximum,
    // which engages protection earliest.
    config.maxBatteryTemp = std::isfinite(config.maxBatteryTemp)
                                ? std::clamp(config.maxBatteryTemp, kMinMaxBatteryTemp, kMaxMaxBatteryTemp)
                                : kMinMaxBatteryTemp;
    return config;
}

// The level at which a protector hold ends: limit 80 with drop 5 gives 75. A limit of 3 would give
// -2 and is raised to 1.
int dropFloor(const PolicySnapshot& config) {
    return std::max(config.targetChargeLimit - config.chargeProtectorDropPercent, 1);
}

// With the protector on, the heat block asks for 5 points less than the limit: 80 gives 75, and
// limits up to 6 give 1. With it off, the limit itself is used.
int heatBlockLimit(const PolicySnapshot& config) {
    const int limit = std::clamp(config.targetChargeLimit, 1, 100);
    if (!config.chargeProtectorEnabled) return limit;
    return config.targetChargeLimit <= 5 ? 1 : limit - 5;
}

// An unknown level does not force: 10 gives true, 11 and no reading give false.
bool forceFor(std::optional<int> level) {
    return level && *level <= kForceLevel;
}

// The JSON form prints 38.5 as "38.5", where std::to_string would give "38.500000".
std::string temperatureText(const std::optional<double>& temperature) {
    return temperature ? json(*temperature).dump() : std::string("unknown");
}

}  // namespace

BatteryPolicy::BatteryPolicy(Collaborators collaborators) : collaborators_(collaborators) {}

void BatteryPolicy::print(const std::string& message) const {
    collaborators_.console.log("PolicyEngine", message);
}

// Averages the finite readings of the category "Battery": 36.0 and 38.0 give 37.0. Without one the
// result is empty rather than 0, which updateHeatProtection() would take for a cooled battery.
std::optional<double> BatteryPolicy::batteryTemperature(const std::vector<hardware::SensorReading>& readings) {
    double sum = 0;
    int count = 0;
    for (const auto& reading : readings) {
        if (reading.category != "Battery" || !std::isfinite(reading.value)) continue;
        sum += reading.value;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

bool BatteryPolicy::isChargeLimit(int percent) {
    return percent >= kMinChargeLimit && percent <= kMaxChargeLimit;
}

// Wider than the band fullChargeRestore() works with: a request for 30 is accepted here and then
// becomes 50.
bool BatteryPolicy::isRestoreLimitRequest(int percent) {
    return percent >= kMinRestoreRequest && percent <= kMaxRestoreRequest;
}

// Builds the record that restorePolicyAfterFullCharge() later writes back. Protections are copied
// from the settings, or from a record already running; limit, drop and time are those of the new
// request. A requested limit of 100 is stored as 95.
BatteryPolicyRestoreConfig BatteryPolicy::fullChargeRestore(const PolicySnapshot& config,
                                                            const std::optional<BatteryPolicyRestoreConfig>& running,
                                                            int requestedLimit, platform::Clock::WallTime at) {
    BatteryPolicyRestoreConfig restore;
    restore.chargeProtector = config.chargeProtectorEnabled;
    restore.heat = config.heatProtectionEnabled;
    restore.maxTemp = config.maxBatteryTemp;
    restore.safetyDrain = config.safetyDrainEnabled;
    restore.safetyDrainTargetPercent = config.safetyDrainTargetPercent;
    // A second request while one runs would otherwise record the drain as the first one had
    // switched it off, and the user's drain setting would be gone after the charge.
    if (running) restore = *running;
    // These assignments must follow the copy of the running record, or its older limit and time
    // would replace the new request's.
    restore.enabled = true;
    restore.limit = std::clamp(requestedLimit, kMinRestoreLimit, kMaxRestoreLimit);
    restore.drop = kChargeProtectorDropPercent;
    restore.requestedAt = at;
    return restore;
}

// Validates without changing anything, so a rejected update leaves no part of itself behind. The
// first failing check decides the error. On success the result carries the drain target for
// applyLocked().
BatteryPolicy::CheckedUpdate BatteryPolicy::check(const BatteryConfigUpdate& update) {
    if (update.limit && !isChargeLimit(*update.limit)) return {ConfigurationUpdateError::invalidChargeLimit(), {}};
    if (update.maxTemp && !(std::isfinite(*update.maxTemp) && *update.maxTemp >= kMinMaxBatteryTemp &&
                            *update.maxTemp <= kMaxMaxBatteryTemp)) {
        return {ConfigurationUpdateError::invalidMaxBatteryTemp(), {}};
    }
    // With neither drain member present, the result holds no error and no target, and
    // applyLocked() leaves the drain target as it is.
    if (!update.safetyDrainTargetMode && !update.safetyDrainTargetPercent) return {};
    // A percentage sent without a mode is read as a fixed target.
    const std::string mode = update.safetyDrainTargetMode.value_or("fixed");
    const auto normalized = SafetyDrain::normalizedTarget(mode, update.safetyDrainTargetPercent);
    // A mode that takes a fixed target accepts 50 itself; the automatic modes take none.
    const bool fixedMode = SafetyDrain::normalizedTarget(mode, 50).has_value();
    // A fixed target that is not one of the offered ones must not silently turn into the
    // automatic mode.
    if (fixedMode && update.safetyDrainTargetPercent && !normalized) {
        return {ConfigurationUpdateError::invalidSafetyDrainTarget(), {}};
    }
    return {std::nullopt, normalized};
}

// Runs on the configuration queue with values check() has accepted. The drain target has two
// layers: an empty outer optional leaves the setting alone, while a present one with an empty
// inside selects the automatic target.
void BatteryPolicy::applyLocked(const BatteryConfigUpdate& update, const std::optional<std::optional<int>>& drainTarget,
                                PolicySnapshot& config) {
    if (update.enabled) config.isBatteryLimitEnabled = *update.enabled;
    if (update.limit) config.targetChargeLimit = *update.limit;
    if (update.chargeProtector) config.chargeProtectorEnabled = *update.chargeProtector;
    if (update.heat) config.heatProtectionEnabled = *update.heat;
    if (update.maxTemp) config.maxBatteryTemp = *update.maxTemp;
    if (update.safetyDrain) config.safetyDrainEnabled = *update.safetyDrain;
    config.chargeProtectorDropPercent = kChargeProtectorDropPercent;
    if (drainTarget) config.safetyDrainTargetPercent = *drainTarget;
    // Raised even when the update changed no value. A pass still holding the earlier snapshot then
    // fails isCurrent() and does not write the old limit.
    ++config.batteryPolicyEpoch;
}

// Leaves the drop's start time in place. That does no harm: runChargeProtector() reads it only
// while dropping is set, and entering a drop writes a new one.
void BatteryPolicy::releaseChargeProtectorLocked() {
    protector_.dropping = false;
    protector_.armed = false;
}

bool BatteryPolicy::shouldActivateSafetyDrain(const PolicySnapshot& config, int level, platform::Clock::WallTime at) {
    return collaborators_.configured.queue().sync([&] { return drain_.shouldActivate(config, level, at); });
}

std::string BatteryPolicy::powerOnlyState(const PolicySnapshot& snapshot, int level, bool oneTimeFullChargeActive) {
    // Drain and protector facts are taken in one turn on the queue, so they belong to the same
    // moment. The heat flag is atomic and is filled in afterwards.
    PowerOnlyFacts facts = collaborators_.configured.queue().sync([&] {
        return PowerOnlyFacts{oneTimeFullChargeActive, drain_.isBlocking(), false, protector_.dropping};
    });
    facts.heatProtectionActive = heatProtectionActive_;
    return powerOnlyState(snapshot, level, facts);
}

// Names the state from the given facts alone, with no queue access. The first match wins. For
// limit 80 with only the protector on, level 80 gives "power_only_at_target"; level 78 gives the
// hold state while dropping and "charging_to_target" otherwise.
std::string BatteryPolicy::powerOnlyState(const PolicySnapshot& snapshot, int level, const PowerOnlyFacts& facts) {
    if (facts.oneTimeFullChargeActive) return "temporary_full_charge";
    // While the drain is enabled this block returns in each case, so the heat, protector and limit
    // states below are reported only with the drain off.
    if (snapshot.safetyDrainEnabled) {
        if (facts.safetyDrainBlocking) return "safety_drain_active";
        if (!snapshot.safetyDrainTargetPercent) {
            return level > SafetyDrain::kAutoTarget ? "safety_drain_auto_waiting" : "safety_drain_target_reached";
        }
        return level > SafetyDrain::effectiveTarget(snapshot.safetyDrainTargetPercent) ? "safety_drain_ready"
                                                                                       : "safety_drain_target_reached";
    }
    if (snapshot.heatProtectionEnabled && facts.heatProtectionActive) return "heat_protection_active";
    if (snapshot.chargeProtectorEnabled) {
        if (level >= snapshot.targetChargeLimit) return "power_only_at_target";
        return facts.chargeProtectorDropping ? "charge_protector_hold_until_drop_floor" : "charging_to_target";
    }
    if (snapshot.isBatteryLimitEnabled) {
        return level < snapshot.targetChargeLimit ? "charging_to_target" : "power_only_at_target";
    }
    return "unmanaged";
}

// For decisions that made no limiter write of their own; the result state is the one given in the
// decision.
void BatteryPolicy::record(const PolicySnapshot& config, const Reading& reading, const Decision& decision) {
    log(config, reading, decision, nullptr);
}

BatteryPolicy::Write BatteryPolicy::lastWrite() {
    json record = collaborators_.charge.applyState().record;
    // Braced initialisers are evaluated from left to right, so the outcome is worked out before
    // the record is moved away.
    return {ChargeApplyOutcome::of(record), std::move(record)};
}

// Call it after the charge call it reports, since it reads the limiter's latest apply state. The
// outcome supplies the result, which is why callers leave the decision's result state empty.
void BatteryPolicy::recordWrite(const PolicySnapshot& config, const Reading& reading, const Decision& decision) {
    const Write write = lastWrite();
    log(config, reading, decision, &write);
}

void BatteryPolicy::log(const PolicySnapshot& config, const Reading& reading, const Decision& decision,
                        const Write* write) {
    struct Flags {
        bool drainActive, armed, dropping, fullChargeActive;
    };
    auto& configured = collaborators_.configured;
    // The flags are read together in one turn on the queue, so a change between two reads cannot
    // produce a mixed record.
    const Flags flags = configured.queue().sync([&] {
        return Flags{drain_.isBlocking(), protector_.armed, protector_.dropping,
                     configured.lockedOneTimeFullChargeRestore().has_value()};
    });
    json snapshot = json::object();
    // Missing readings are recorded as null, so that an unknown level or temperature cannot be
    // taken for 0.
    snapshot["battery_percent"] = reading.level ? json(*reading.level) : json(nullptr);
    snapshot["target_limit"] = config.targetChargeLimit;
    snapshot["charge_protector_enabled"] = config.chargeProtectorEnabled;
    snapshot["charge_protector_drop_percent"] = config.chargeProtectorDropPercent;
    snapshot["safety_drain_enabled"] = config.safetyDrainEnabled;
    snapshot["safety_drain_active"] = flags.drainActive;
    snapshot["safety_drain_target_mode"] = config.safetyDrainTargetPercent ? "fixed" : "charge_limit";
    snapshot["safety_drain_effective_target_percent"] = SafetyDrain::effectiveTarget(config.safetyDrainTargetPercent);
    snapshot["heat_protection_enabled"] = config.heatProtectionEnabled;
    snapshot["battery_temp"] = reading.temperature ? json(*reading.temperature) : json(nullptr);
    snapshot["max_battery_temp"] = config.maxBatteryTemp;
    snapshot["power_only_state"] =
        reading.level ? powerOnlyState(config, *reading.level, flags.fullChargeActive) : std::string("unknown");
    snapshot["charge_protector_armed"] = flags.armed;
    snapshot["charge_protector_dropping"] = flags.dropping;
    const bool reportsTarget =
        decision.policyId == "battery.standard_limit" || decision.policyId == "battery.charge_protector";
    // Written only for these two policies and a known level: limit 80 at level 78 gives false, at
    // level 80 true.
    if (reportsTarget && reading.level) snapshot["power_only_at_target"] = config.targetChargeLimit <= *reading.level;
    // A null write means that nothing was sent to the limiter, so result and summary come from the
    // decision. Otherwise both come from the outcome, which may differ from what the decision
    // intended.
    if (!write) {
        collaborators_.eventLog.recordDecisionEvent(decision.policyId, decision.trigger, snapshot, decision.action,
                                                    decision.resultState, decision.summary);
        return;
    }
    write->outcome.describeIn(snapshot, write->applyRecord);
    collaborators_.eventLog.recordDecisionEvent(decision.policyId, decision.trigger, snapshot, decision.action,
                                                write->outcome.result, write->outcome.summary(decision.summary));
}

// manage() asks twice: at the start, and again after the readings, because the settings may change
// while level and sensors are being read.
bool BatteryPolicy::isCurrent(const PolicySnapshot& snapshot) {
    return collaborators_.configured.isCurrentBatteryEpoch(snapshot.batteryPolicyEpoch);
}

// Returns true only for a confirmed battery. Each of the two other answers is logged once rather
// than on each pass, and each has its own flag.
bool BatteryPolicy::batteryIsPresent() {
    const std::optional<bool> presence = collaborators_.power.batteryPresence();
    if (!presence) {
        // The hardware does not answer: whether there is a battery is open, so nothing is
        // decided about it, and the record says so rather than that there is none.
        if (batteryUnknownLogged_) return false;
        batteryUnknownLogged_ = true;
        collaborators_.eventLog.recordDecisionEvent(
            "battery.hardware_gate", "battery_state_unreadable", json{{"hardware_reachable", false}},
            "skip_battery_policy", "skipped",
            "하드웨어가 응답하지 않아 배터리 유무를 확인하지 못했습니다. 응답이 돌아올 때까지 배터리 제어를 실행하지 "
            "않습니다.");
        return false;
    }
    // Any answer ends the unreadable phase, so the next silence is logged again. The flag for a
    // missing battery is cleared only when a battery is seen; absent, silent and absent again
    // therefore logs the absence once.
    batteryUnknownLogged_ = false;
    if (*presence) {
        batteryUnavailableLogged_ = false;
        return true;
    }
    if (batteryUnavailableLogged_) return false;
    batteryUnavailableLogged_ = true;
    collaborators_.eventLog.recordDecisionEvent(
        "battery.hardware_gate", "battery_not_present", json{{"hardware_profile", "desktop_or_no_battery"}},
        "skip_battery_policy", "skipped", "배터리가 없는 Mac으로 판단되어 배터리 제어를 실행하지 않았습니다.");
    return false;
}

// One policy pass. The order of the checks is the priority of the rules, and each rule that
// decides returns, so that a later one cannot overwrite its limit in the same pass.
void BatteryPolicy::manage(const PolicySnapshot& snapshot) {
    // Taken out at once, so that a pass ending anywhere but in the standard limit forgets it. When
    // the standard limit next applies, it is logged again.
    const std::optional<LoggedLimit> loggedLimit = std::exchange(loggedStandardLimit_, std::nullopt);
    if (!isCurrent(snapshot)) return;
    if (!batteryIsPresent()) return;
    // Comes before the other rules because each of them could set a limit and stop the full charge
    // the user asked for.
    if (handleOneTimeFullChargeIfNeeded()) return;

    const PolicySnapshot config = trustedBatteryValues(snapshot);
    const std::optional<int> level = collaborators_.power.batteryPercentage();
    const Reading reading{level, batteryTemperature(collaborators_.sensors.readings()), forceFor(level)};
    // The adjusted copy keeps the snapshot's epoch, so this compares the same settings as the
    // first check.
    if (!isCurrent(config)) return;
    // Runs before the level check and the drain, so the heat state follows the temperature even on
    // passes that another rule decides or that have no level.
    updateHeatProtection(config, reading);
    const bool heatBlocks = config.heatProtectionEnabled && heatProtectionActive_;

    // An unknown level is neither full nor low: nothing that depends on it changes, and the
    // limiter keeps what the last call asked for. Only the heat block, which needs no level,
    // still acts.
    if (!reading.level) {
        if (heatBlocks) blockChargingForHeat(config, reading);
        return;
    }
    // False does not mean that the drain is off: it may be waiting or have just reached its
    // target, and then the rules below decide this pass.
    if (runSafetyDrain(config, reading)) return;
    if (heatBlocks) {
        blockChargingForHeat(config, reading);
        return;
    }
    if (config.chargeProtectorEnabled) {
        if (*reading.level <= kProtectorLowBatteryCutoff) {
            cutOffChargeProtectorForLowBattery(config, reading);
            return;
        }
        runChargeProtector(config, reading);
        return;
    }
    if (config.isBatteryLimitEnabled) {
        // The limit is written on each pass, but logged only when the limit or the outcome differs
        // from the previous pass. Going from 80 to 75 is logged, and so is a write at 80 whose
        // outcome changes.
        collaborators_.charge.enableLimit({config.targetChargeLimit, Mode::hold, reading.force});
        const Write write = lastWrite();
        loggedStandardLimit_ = LoggedLimit{config.targetChargeLimit, write.outcome};
        if (loggedLimit == loggedStandardLimit_) return;
        log(config, reading,
            {"battery.standard_limit", "standard_limit_enabled", "enable_limit", "", "충전 제한 정책을 적용합니다."},
            &write);
        return;
    }
    // No rule asks for a limit, so one left by an earlier pass is released.
    collaborators_.charge.disableLimit(false);
}

// Returns true as long as a restore record existed at the start, which ends the pass in manage().
// At 98 % charging stays released; at 99 % the earlier policy is restored.
bool BatteryPolicy::handleOneTimeFullChargeIfNeeded() {
    const auto restore = collaborators_.configured.oneTimeFullChargeRestore();
    if (!restore) return false;
    const std::optional<int> level = collaborators_.power.batteryPercentage();
    // An unknown level is not a full battery: charging stays released, the record stays.
    if (!level) return true;
    if (*level < kFullChargeLevel) {
        collaborators_.charge.disableLimit(forceFor(level));
        collaborators_.eventLog.recordDecisionEvent(
            "battery.one_time_full_charge", "waiting_for_full_charge",
            json{{"battery_percent", *level},
                 {"restore_limit", restore->limit},
                 {"requested_at", std::chrono::duration<double>(restore->requestedAt.time_since_epoch()).count()}},
            "allow_full_charge", "active", "일시적 100% 완충을 위해 충전 제한을 해제한 상태를 유지합니다.");
        return true;
    }
    restorePolicyAfterFullCharge(*restore);
    return true;
}

void BatteryPolicy::restorePolicyAfterFullCharge(const BatteryPolicyRestoreConfig& restore) {
    // Wider than the band of fullChargeRestore(), so a record made there passes unchanged, while
    // any other value still ends up between 1 and 100.
    const int limit = std::clamp(restore.limit, 1, 100);
    auto& configured = collaborators_.configured;
    // Held across the change and the persist call, so that another change taking its turn cannot
    // come between them. It is given back before the limiter is called.
    auto turn = collaborators_.persistence.changeTurn();
    configured.queue().sync([&] {
        auto& config = configured.lockedConfig();
        config.isBatteryLimitEnabled = restore.enabled;
        config.targetChargeLimit = limit;
        config.chargeProtectorEnabled = restore.chargeProtector;
        config.chargeProtectorDropPercent = kChargeProtectorDropPercent;
        config.heatProtectionEnabled = restore.heat;
        config.maxBatteryTemp = restore.maxTemp;
        config.safetyDrainEnabled = restore.safetyDrain;
        config.safetyDrainTargetPercent = restore.safetyDrainTargetPercent;
        // Drain and protector start afresh. A hold or drain from before the full charge says
        // nothing about a battery that is now at 99 %.
        drain_.reset();
        releaseChargeProtectorLocked();
        // Cleared in the same turn on the queue that restores the settings, so code on the queue
        // never finds the old policy back with the full charge still pending.
        configured.lockedOneTimeFullChargeRestore().reset();
    });
    collaborators_.persistence.persist("one_time_full_charge_restore");
    turn.unlock();
    // Sent at once, since this pass ends here and would otherwise leave charging released until
    // the next one.
    collaborators_.charge.enableLimit({limit, Mode::hold, true});
    collaborators_.eventLog.recordRestoreEvent("one-time full charge reached 99 percent",
                                               {"battery_restore_limit_" + std::to_string(limit)}, "success", {},
                                               "일시적 100% 완충 후 기존 배터리 보호 정책으로 복귀했습니다.");
}

// Heat protection with 1 °C of hysteresis. A missing temperature neither engages it nor ends
// it: an engaged protection holds until a reading shows the battery has cooled.
void BatteryPolicy::updateHeatProtection(const PolicySnapshot& config, const Reading& reading) {
    std::atomic<bool>& active = heatProtectionActive_;
    const auto& temperature = reading.temperature;
    // Switching the protection off while it is engaged must still end the fan ramp and give the
    // fans back, so this case goes through the same ending as a cooled battery.
    if (!config.heatProtectionEnabled) {
        if (!active) return;
        active = false;
        recordHeatProtectionEnded(config, "battery heat protection disabled", true);
        return;
    }
    if (!active) {
        // With a maximum of 40 °C protection engages at 41.0. It stays on at 40.5 and ends at
        // 40.0, so a temperature wavering around the maximum does not switch it back and forth.
        if (!temperature || *temperature < config.maxBatteryTemp + 1.0) return;
        active = true;
        record(config, reading,
               {"battery.heat_protection", "battery_temp >= target_temp_plus_margin", "enter_heat_protection",
                "engaged", "배터리 온도가 설정값을 넘어 충전 차단과 팬 보호 제어에 진입했습니다."});
        return;
    }
    if (!temperature || *temperature > config.maxBatteryTemp) return;
    active = false;
    recordHeatProtectionEnded(config, "battery heat protection cooled", false);
}

// Fan work started on the battery lane is queued for the fan queue, so the lane does not wait for
// it. Without a lane, or when called from elsewhere, the step runs before this returns.
void BatteryPolicy::onFanQueue(std::function<void()> step) {
    const auto* lane = collaborators_.batteryLane;
    if (lane == nullptr || !lane->isCurrent()) {
        step();
        return;
    }
    auto& queue = collaborators_.fanQueue;
    queue.asyncAt(queue.clock().uptime(), std::move(step));
}

void BatteryPolicy::recordHeatProtectionEnded(const PolicySnapshot& config, const std::string& reason, bool disabled) {
    // The step may run after this pass has returned, so the settings are captured by value. The
    // ramp is ended first, then the fans get the setting that belongs to the configuration.
    onFanQueue([&fans = collaborators_.fans, config] {
        fans.endHeatProtectionRamp();
        fans.reapply(config);
    });
    // Affects only the wording of the event: whether the fans return to a user preset or to
    // automatic control.
    const bool userFans = config.fanPolicyEnabled || config.smartAppPresetEnabled;
    std::string summary;
    if (userFans) {
        summary = disabled ? "히트 프로텍션이 비활성화되어 사용자가 설정한 Quillmar 팬 프리셋으로 복귀했습니다."
                           : "배터리 온도가 설정값까지 안정되어 히트 프로텍션을 해제하고 사용자가 설정한 Quillmar "
                             "팬 프리셋으로 복귀했습니다.";
    } else {
        summary = disabled ? "히트 프로텍션이 비활성화되어 팬 제어를 macOS 자동 모드로 복귀했습니다."
                           : "배터리 온도가 설정값까지 안정되어 히트 프로텍션을 해제하고 팬을 macOS 자동 모드로 "
                             "복귀했습니다.";
    }
    collaborators_.eventLog.recordRestoreEvent(reason, {"battery_heat_protection_state", "fan_policy_restore"},
                                               "success", {}, summary);
}

// Also reached without a battery level, because the block depends on temperature alone; the write
// is then not forced. For limit 80 with the protector on it asks for 75 in the drain's mode.
void BatteryPolicy::blockChargingForHeat(const PolicySnapshot& config, const Reading& reading) {
    print("Heat protection active (" + temperatureText(reading.temperature) +
          "°C). Blocking charger input and ramping fans.");
    // The heat block takes over from any protector hold, so its state is reset before the limit is
    // written.
    collaborators_.configured.queue().sync([&] { resetChargeProtectorLocked(); });
    // Without a reading the fans keep the ramp of the last known temperature.
    if (reading.temperature)
        onFanQueue([&fans = collaborators_.fans, temperature = *reading.temperature, limit = config.maxBatteryTemp] {
            fans.applyHeatProtectionFanRamp(temperature, limit);
        });
    collaborators_.charge.enableLimit({heatBlockLimit(config), Mode::safetyDrain, reading.force});
    recordWrite(
        config, reading,
        {"battery.heat_protection", "battery_temp_above_target", "block_charging_and_ramp_fans", "",
         "히트 프로텍션이 세이프티 드레인과 같은 충전 차단 경로를 사용하고, 내부 팬 램프로 냉각을 시작했습니다."});
}

// True when the drain blocks input and so decides this pass.
bool BatteryPolicy::runSafetyDrain(const PolicySnapshot& config, const Reading& reading) {
    auto& queue = collaborators_.configured.queue();
    if (!config.safetyDrainEnabled) {
        queue.sync([&] { drain_.reset(); });
        return false;
    }
    const int level = *reading.level;
    const int target = SafetyDrain::effectiveTarget(config.safetyDrainTargetPercent);
    const bool active = shouldActivateSafetyDrain(config, level, collaborators_.clock.now());
    // Read before the state changes below, so that the start and the end of a drain can each be
    // told from a pass in the middle of one.
    const bool wasBlocking = queue.sync([&] { return drain_.isBlocking(); });
    // Reaching the target exactly ends the drain: with target 50 it goes on at 51 and stops at 50.
    // The event is recorded only if it had been blocking, and returning false lets the next rule
    // set a limit in this same pass.
    if (level <= target) {
        if (wasBlocking) {
            record(config, reading,
                   {"battery.safety_drain", "current_level <= safety_drain_target",
                    "pause_safety_drain_keep_charge_limit", "target_reached",
                    "세이프티 드레인이 목표 " + std::to_string(target) + "%에 도달해 방전을 멈추고 충전 제한 " +
                        std::to_string(config.targetChargeLimit) + "% 정책으로 복귀했습니다."});
        }
        queue.sync([&] { drain_.reset(); });
        return false;
    }
    if (!active) {
        // Only the blocking mark is cleared here. Unlike the branches above, this one does not
        // reset the drain, which is enabled and still above its target.
        queue.sync([&] { drain_.setBlocking(false); });
        return false;
    }
    if (!wasBlocking) print("Safety Drain active until " + std::to_string(target) + "%. Blocking charger input.");
    // Both changes share one turn on the queue, so the drain is not seen blocking beside a
    // protector hold it has replaced.
    queue.sync([&] {
        drain_.setBlocking(true);
        resetChargeProtectorLocked();
    });
    collaborators_.charge.enableLimit({target, Mode::safetyDrain, reading.force});
    recordWrite(
        config, reading,
        {"battery.safety_drain",
         config.safetyDrainTargetPercent ? "fixed_safety_drain_target_selected" : "auto_charge_limit_hold_elapsed",
         "enable_full_input_block_until_target", "",
         "세이프티 드레인이 목표 " + std::to_string(target) + "%까지 외부 전원 유입과 충전을 차단합니다."});
    return true;
}

// Changes the stored setting, not just this pass: the protector stays off after the battery has
// charged again, until a settings change enables it.
void BatteryPolicy::cutOffChargeProtectorForLowBattery(const PolicySnapshot& config, const Reading& reading) {
    print("Charge Protector disabled for low battery protection (" + std::to_string(*reading.level) + "% <= 20%).");
    auto& configured = collaborators_.configured;
    {
        // The block ends the turn before the limiter is called, and the setting is changed and
        // persisted within it.
        const auto turn = collaborators_.persistence.changeTurn();
        configured.queue().sync([&] {
            configured.lockedConfig().chargeProtectorEnabled = false;
            resetChargeProtectorLocked();
        });
        // Stored too, or the next reload would switch the protector back on at this level.
        collaborators_.persistence.persist("charge protector low battery cutoff");
    }
    // Forced even between 11 and 20 %, where the reading's own flag would be false.
    collaborators_.charge.enableLimit({config.targetChargeLimit, Mode::hold, true});
    recordWrite(config, reading,
                {"battery.charge_protector_low_battery_cutoff", "battery_percent <= 20",
                 "disable_charge_protector_and_charge_to_target", "",
                 "배터리 방전 위험 구간이라 차지 프로텍터를 자동 해제하고 목표 충전량까지 충전을 허용합니다."});
}

void BatteryPolicy::setChargeProtector(const ChargeProtectorState& state) {
    collaborators_.configured.queue().sync([&] { protector_ = state; });
}

// Moves between unarmed, armed and dropping. With limit 80 and drop 5, level 80 arms it and 79
// still charges. At 78 the drop begins and charging is held down to 75, where the state is cleared
// and charging runs to 80 again. A battery at 78 that has not yet reached 80 simply charges.
void BatteryPolicy::runChargeProtector(const PolicySnapshot& config, const Reading& reading) {
    const int level = *reading.level;
    const int target = config.targetChargeLimit;
    const int floor = dropFloor(config);
    const auto at = collaborators_.clock.now();
    const ChargeProtectorState state = collaborators_.configured.queue().sync([&] { return protector_; });
    // The second argument selects the mode: the target is set with hold, the floor with
    // holdCharging.
    const auto limit = [&](int percent, bool holdCharging) {
        collaborators_.charge.enableLimit({percent, holdCharging ? Mode::holdCharging : Mode::hold, reading.force});
    };
    const auto written = [&](const std::string& policy, const std::string& trigger, const std::string& action,
                             const std::string& summary) {
        recordWrite(config, reading, {policy, trigger, action, "", summary});
    };

    if (level >= target) {
        // Replaces the whole state, so arming also ends a drop in progress and discards its start
        // time.
        setChargeProtector({.armed = true});
        limit(target, false);
        print("Power-Only at target (" + std::to_string(level) + "% >= " + std::to_string(target) +
              "%). Blocking charge.");
        written("battery.power_only_at_target", "current_level >= target_limit", "maintain_adapter_only_power",
                "목표 충전량에 도달해 배터리 개입 없이 전원 공급만 유지합니다.");
        return;
    }
    if (!state.dropping) {
        // Charging goes on in three cases: the target has not been reached since the last reset,
        // the level is already at the floor, or it is just one point below the target. For 80 and
        // 75 this leaves 76 to 78 for starting a drop.
        if (!state.armed || level <= floor || level >= target - 1) {
            // At the floor the armed mark goes too. Otherwise the battery, charging back up
            // through 76, would be held again before reaching its target.
            if (level <= floor) setChargeProtector({});
            limit(target, false);
            print("Below charge protector target (" + std::to_string(level) + "% < " + std::to_string(target) +
                  "%). Resuming charge.");
            written("battery.charge_protector", "current_level < target_limit", "charge_to_target",
                    "목표 충전량까지 충전을 허용합니다.");
            return;
        }
        setChargeProtector({.armed = state.armed, .dropping = true, .dropStartedAt = at});
        limit(floor, true);
        print("Charge Protector natural drop band (" + std::to_string(level) + "% > " + std::to_string(floor) +
              "%). Holding charge.");
        written("battery.charge_protector", "armed_at_target_and_current_level_below_target", "hold_until_drop_floor",
                "고부하 작업으로 배터리가 개입되어 차지 프로텍터 드롭 밴드에 진입했습니다.");
        return;
    }
    // Clearing the state makes the following passes take the charging branch above until the
    // target arms it again.
    if (level <= floor) {
        setChargeProtector({});
        limit(target, false);
        print("Charge Protector floor reached (" + std::to_string(level) + "%). Resuming charge.");
        written("battery.charge_protector", "current_level <= drop_floor", "resume_charge_to_target",
                "차지 프로텍터 하한에 도달해 목표 충전량까지 다시 충전합니다.");
        return;
    }
    // Without a start time the hold has no timeout and ends only through the level.
    const double held = state.dropStartedAt ? std::chrono::duration<double>(at - *state.dropStartedAt).count() : 0.0;
    if (state.dropStartedAt && held >= kChargeProtectorMaxHoldSeconds) {
        setChargeProtector({});
        limit(target, false);
        print("Charge Protector hold timeout reached. Resuming charge to target.");
        written("battery.charge_protector", "hold_duration_elapsed", "resume_charge_to_target",
                "차지 프로텍터 보류 시간이 길어져 하한 도달 전이라도 목표 충전량까지 다시 충전합니다.");
        return;
    }
    // The start time is left alone, so the timeout counts from the first pass of the drop and not
    // from the latest.
    limit(floor, true);
    written("battery.charge_protector", "current_level > drop_floor", "hold_until_drop_floor",
            "고부하로 배터리가 개입된 뒤 차지 프로텍터가 하한까지 충전 보류를 유지합니다.");
}

}  // namespace quillmar::policy
