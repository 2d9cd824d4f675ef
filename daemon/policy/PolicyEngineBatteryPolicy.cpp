/*
 * Runs one pass of battery charge policy against a settings snapshot and turns it into limiter
 * calls, fan changes and event log entries. manageBattery is the entry point: it drops stale
 * snapshots, lets a pending one-time full charge take the whole pass, then tries safety drain,
 * heat protection, charge protector and plain limit in that order, and the first one that applies
 * ends the pass. Progress that must survive between passes, such as the drain and protector flags,
 * lives in members that are read and written inside configQueue_->sync, while config_ itself
 * changes in only two places, after a full charge and at the low battery cutoff. Hardware is
 * reached through optional collaborators, so a missing battery level or temperature is a normal
 * input that each step has to handle.
 */
#include <algorithm>
#include <cmath>

#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

constexpr int kAutoDrainTarget = 80;
// Inclusive, and compared with the battery level rather than the target: at 20 the protector is
// switched off, at 21 it still runs.
constexpr int kProtectorLowBatteryCutoff = 20;
// Inclusive: a level of 10 sets the force argument of the limiter calls, 11 does not.
constexpr int kForceLevel = 10;
// A level of 98 keeps the one-time full charge waiting; 99 already ends it and restores the saved
// policy.
constexpr int kFullChargeLevel = 99;

// The values the policy acts on, kept inside the ranges the rest of the product accepts, so a
// value that slipped past the edge cannot ask the limiter for something absurd.
PolicyEngine::PolicySnapshot trustedBatteryValues(PolicyEngine::PolicySnapshot config) {
    config.targetChargeLimit = std::clamp(config.targetChargeLimit, 1, 100);
    config.chargeProtectorDropPercent = std::clamp(config.chargeProtectorDropPercent, 1, 100);
    // std::clamp would let NaN through, and every comparison with NaN is false, so heat protection
    // could never engage. Any non-finite value becomes 25, the lowest threshold in the range,
    // which engages protection earliest.
    config.maxBatteryTemp = std::isfinite(config.maxBatteryTemp) ? std::clamp(config.maxBatteryTemp, 25.0, 60.0) : 25.0;
    return config;
}

// A fixed target is held to 50..100, so a stored 30 drains to 50; without one the target is 80.
// manageBattery compares the level with this value, and the event log records it even while the
// drain is off.
int effectiveDrainTarget(const PolicyEngine::PolicySnapshot& config) {
    return config.safetyDrainTargetPercent ? std::clamp(*config.safetyDrainTargetPercent, 50, 100) : kAutoDrainTarget;
}

// The level at which a protector hold ends and charging resumes. A target of 80 with a drop of 5
// gives 75; a target of 3 with the same drop would go negative and is held at 1.
int dropFloor(const PolicyEngine::PolicySnapshot& config) {
    return std::max(config.targetChargeLimit - config.chargeProtectorDropPercent, 1);
}

// The limit sent while heat blocks charging. With the protector on it sits 5 below the target, so
// 80 becomes 75, whatever drop percent is configured; targets of 5 or less become 1 instead of
// reaching zero. With the protector off the target is used as it is.
int heatBlockLimit(const PolicyEngine::PolicySnapshot& config) {
    const int limit = std::clamp(config.targetChargeLimit, 1, 100);
    if (!config.chargeProtectorEnabled) return limit;
    return config.targetChargeLimit <= 5 ? 1 : limit - 5;
}

// An unknown level never forces, since it gives no evidence that the battery is low.
bool forceFor(std::optional<int> level) {
    return level && *level <= kForceLevel;
}

}  // namespace

// Averages the finite readings whose category is exactly "Battery"; 30, 34 and a NaN give 32. The
// NaN has to be skipped because a single one would turn the whole sum into NaN.
std::optional<double> PolicyEngine::batteryTemperature(const std::vector<hardware::SensorReading>& readings) {
    double sum = 0;
    int count = 0;
    for (const auto& reading : readings) {
        if (reading.category != "Battery" || !std::isfinite(reading.value)) continue;
        sum += reading.value;
        ++count;
    }
    // No usable reading must not come out as 0, which manageBattery would take for a cooled
    // battery and use to end heat protection.
    if (count == 0) return std::nullopt;
    return sum / count;
}

// A snapshot is current while its batteryPolicyEpoch equals the one in config_. The epoch travels
// with copies, so the clamped copy made in manageBattery can be checked the same way as the
// original.
bool PolicyEngine::isCurrentBatterySnapshot(const PolicySnapshot& config) {
    return configQueue_->sync([&] { return config.batteryPolicyEpoch == config_.batteryPolicyEpoch; });
}

// Replaces or clears the pending restore record directly. A stored record makes the next
// manageBattery pass on a machine with a battery go through handleOneTimeFullChargeIfNeeded.
void PolicyEngine::setOneTimeFullChargeRestoreConfigForTesting(std::optional<BatteryPolicyRestoreConfig> config) {
    configQueue_->sync([&] { oneTimeFullChargeRestoreConfig_ = std::move(config); });
}

// Names the state for the event log by testing the policies in order of precedence. An enabled
// safety drain answers before the rest even when it is not blocking, so the heat, protector and
// limit states appear only with the drain off. The caller passes in whether a full charge is
// pending, while the drain and drop flags are read here.
std::string PolicyEngine::powerOnlyState(const PolicySnapshot& snapshot, int currentLevel,
                                         bool oneTimeFullChargeActive) {
    if (oneTimeFullChargeActive) return "temporary_full_charge";
    if (snapshot.safetyDrainEnabled) {
        const bool blocking = configQueue_->sync([&] { return isSafetyDrainActivelyBlocking_; });
        if (blocking) return "safety_drain_active";
        // Without a fixed target, 81 counts as waiting and 80 as reached. With one, the same clamp
        // as in effectiveDrainTarget applies, so the reported state and the acting code agree on
        // the boundary.
        if (!snapshot.safetyDrainTargetPercent) {
            return currentLevel > kAutoDrainTarget ? "safety_drain_auto_waiting" : "safety_drain_target_reached";
        }
        return currentLevel > std::clamp(*snapshot.safetyDrainTargetPercent, 50, 100) ? "safety_drain_ready"
                                                                                      : "safety_drain_target_reached";
    }
    if (snapshot.heatProtectionEnabled && runtime_.isHeatProtectionActive) return "heat_protection_active";
    if (snapshot.chargeProtectorEnabled) {
        if (currentLevel >= snapshot.targetChargeLimit) return "power_only_at_target";
        const bool dropping = configQueue_->sync([&] { return isChargeProtectorDropping_; });
        return dropping ? "charge_protector_hold_until_drop_floor" : "charging_to_target";
    }
    if (snapshot.isBatteryLimitEnabled) {
        return currentLevel < snapshot.targetChargeLimit ? "charging_to_target" : "power_only_at_target";
    }
    return "unmanaged";
}

// Writes one decision event holding the settings that were acted on plus the live policy flags.
// The flags are read at call time, so callers that want the new state in the event must change it
// before calling; the drain's target-reached event is recorded first and therefore still shows the
// drain as active.
void PolicyEngine::recordBatteryDecision(const PolicySnapshot& config, const std::string& policyId,
                                         const std::string& trigger, std::optional<int> currentLevel,
                                         std::optional<double> batteryTemp, const std::string& action,
                                         const std::string& resultState, const std::string& summary) {
    if (!collaborators_.eventLog) return;
    struct Flags {
        bool drainActive, armed, dropping, fullChargeActive;
    };
    // All four flags are copied in one sync so that they describe the same moment; separate reads
    // could mix the states before and after a change.
    const Flags flags = configQueue_->sync([&] {
        return Flags{isSafetyDrainActivelyBlocking_, chargeProtectorArmedAtTarget_, isChargeProtectorDropping_,
                     oneTimeFullChargeRestoreConfig_.has_value()};
    });
    json snapshot = json::object();
    snapshot["battery_percent"] = currentLevel ? json(*currentLevel) : json(nullptr);
    snapshot["target_limit"] = config.targetChargeLimit;
    snapshot["charge_protector_enabled"] = config.chargeProtectorEnabled;
    snapshot["charge_protector_drop_percent"] = config.chargeProtectorDropPercent;
    snapshot["safety_drain_enabled"] = config.safetyDrainEnabled;
    snapshot["safety_drain_active"] = flags.drainActive;
    snapshot["safety_drain_target_mode"] = config.safetyDrainTargetPercent ? "fixed" : "charge_limit";
    snapshot["safety_drain_effective_target_percent"] = effectiveDrainTarget(config);
    snapshot["heat_protection_enabled"] = config.heatProtectionEnabled;
    snapshot["battery_temp"] = batteryTemp ? json(*batteryTemp) : json(nullptr);
    snapshot["max_battery_temp"] = config.maxBatteryTemp;
    // The state names depend on comparing levels, so without a level the event says "unknown"
    // instead of guessing one.
    snapshot["power_only_state"] =
        currentLevel ? powerOnlyState(config, *currentLevel, flags.fullChargeActive) : std::string("unknown");
    snapshot["charge_protector_armed"] = flags.armed;
    snapshot["charge_protector_dropping"] = flags.dropping;
    // Only these two policy ids carry the field, and only with a known level: limit 80 at level 80
    // gives true, at level 79 false.
    if ((policyId == "battery.standard_limit" || policyId == "battery.charge_protector") && currentLevel) {
        snapshot["power_only_at_target"] = config.targetChargeLimit <= *currentLevel;
    }
    collaborators_.eventLog->recordDecisionEvent(policyId, trigger, snapshot, action, resultState, summary);
}

// Returns true whenever a restore record exists, which tells manageBattery to stop: no other
// policy may limit charging while the full charge is pending. The pass that restores the old
// policy also returns true, so that policy is first evaluated on a later pass.
bool PolicyEngine::handleOneTimeFullChargeIfNeeded() {
    auto restore = configQueue_->sync([&] { return oneTimeFullChargeRestoreConfig_; });
    if (!restore) return false;
    const std::optional<int> level =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    // An unknown level is not a full battery: charging stays released, the record stays.
    if (!level) return true;
    // The release is repeated on every pass below 99, and the record stays in place until the
    // level gets there.
    if (*level < kFullChargeLevel) {
        if (collaborators_.disableChargeLimit) collaborators_.disableChargeLimit(forceFor(level));
        if (collaborators_.eventLog) {
            collaborators_.eventLog->recordDecisionEvent(
                "battery.one_time_full_charge", "waiting_for_full_charge",
                json{{"battery_percent", *level},
                     {"restore_limit", restore->limit},
                     {"requested_at", std::chrono::duration<double>(restore->requestedAt.time_since_epoch()).count()}},
                "allow_full_charge", "active", "일시적 100% 완충을 위해 충전 제한을 해제한 상태를 유지합니다.");
        }
        return true;
    }

    const int limit = std::clamp(restore->limit, 1, 100);
    // The saved policy, the cleared drain and protector flags and the removal of the record go in
    // as one step. Otherwise other work on the queue could see the old policy back while the full
    // charge still counts as pending. The restored protector starts unarmed and has to reach its
    // target again before it can hold.
    configQueue_->sync([&] {
        config_.isBatteryLimitEnabled = restore->enabled;
        config_.targetChargeLimit = limit;
        config_.chargeProtectorEnabled = restore->chargeProtector;
        config_.chargeProtectorDropPercent = 5;
        config_.heatProtectionEnabled = restore->heat;
        config_.maxBatteryTemp = restore->maxTemp;
        config_.safetyDrainEnabled = restore->safetyDrain;
        config_.safetyDrainTargetPercent = restore->safetyDrainTargetPercent;
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        oneTimeFullChargeRestoreConfig_.reset();
    });
    // Must follow the block above, because the settings to be stored are the restored ones.
    persistUserSettings("one_time_full_charge_restore");
    if (collaborators_.enableChargeLimit) collaborators_.enableChargeLimit(limit, false, true, false);
    if (collaborators_.eventLog) {
        collaborators_.eventLog->recordRestoreEvent("one-time full charge reached 99 percent",
                                                    {"battery_restore_limit_" + std::to_string(limit)}, "success", {},
                                                    "일시적 100% 완충 후 기존 배터리 보호 정책으로 복귀했습니다.");
    }
    return true;
}

// Runs one policy pass. Each branch that takes charge of the limiter returns, so a pass makes at
// most one limiter call and later policies cannot overwrite the decision of an earlier one.
void PolicyEngine::manageBattery(const PolicySnapshot& snapshot) {
    if (!isCurrentBatterySnapshot(snapshot)) return;
    if (!collaborators_.hasBattery || !collaborators_.hasBattery()) {
        // The missing battery is logged once, not on every pass; the flag is reset below as soon
        // as a battery is present, so a later disappearance is logged again.
        if (runtime_.batteryUnavailableLogged) return;
        runtime_.batteryUnavailableLogged = true;
        if (collaborators_.eventLog) {
            collaborators_.eventLog->recordDecisionEvent(
                "battery.hardware_gate", "battery_not_present", json{{"hardware_profile", "desktop_or_no_battery"}},
                "skip_battery_policy", "skipped", "배터리가 없는 Mac으로 판단되어 배터리 제어를 실행하지 않았습니다.");
        }
        return;
    }
    runtime_.batteryUnavailableLogged = false;
    if (handleOneTimeFullChargeIfNeeded()) return;

    const PolicySnapshot config = trustedBatteryValues(snapshot);
    const std::optional<int> level =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    const auto temperature =
        batteryTemperature(collaborators_.readAllTemperatures ? collaborators_.readAllTemperatures()
                                                              : std::vector<hardware::SensorReading>{});
    // Settings may have changed while the level and sensors were being read. Without this second
    // check the pass could act on a policy that has since been replaced.
    if (!isCurrentBatterySnapshot(config)) return;
    const bool force = forceFor(level);
    // A reference, so the changes made below last into later passes and are seen by the checks
    // further down in this one.
    auto& heatActive = runtime_.isHeatProtectionActive;

    // Shared by both ways out of heat protection. Fan control is handed back before the event log
    // is checked, so it happens without a log as well; the summary differs by whether the user has
    // a fan policy or app preset enabled.
    const auto recordHeatRestore = [&](const std::string& reason, bool disabled) {
        restoreFanControlAfterHeatProtection(config);
        if (!collaborators_.eventLog) return;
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
        collaborators_.eventLog->recordRestoreEvent(reason, {"battery_heat_protection_state", "fan_policy_restore"},
                                                    "success", {}, summary);
    };

    // Heat protection state, 1 °C of hysteresis. A missing temperature neither engages it nor
    // ends it: an engaged protection holds until a reading shows the battery has cooled.
    if (!config.heatProtectionEnabled) {
        if (heatActive) {
            heatActive = false;
            recordHeatRestore("battery heat protection disabled", true);
        }
    } else if (!heatActive) {
        // With a maximum of 40, protection engages at 41.0 and ends at 40.0. A reading of 40.5
        // changes nothing in either state, which keeps it from flapping around the threshold.
        if (temperature && *temperature >= config.maxBatteryTemp + 1.0) {
            heatActive = true;
            recordBatteryDecision(config, "battery.heat_protection", "battery_temp >= target_temp_plus_margin", level,
                                  temperature, "enter_heat_protection", "engaged",
                                  "배터리 온도가 설정값을 넘어 충전 차단과 팬 보호 제어에 진입했습니다.");
        }
    } else if (temperature && *temperature <= config.maxBatteryTemp) {
        heatActive = false;
        recordHeatRestore("battery heat protection cooled", false);
    }

    // Blocks charging and ramps the fans for this pass. It is called from two places, with an
    // unknown level and after the safety drain has declined, and both return right after it.
    const auto heatBlock = [&] {
        print("Heat protection active (" + (temperature ? json(*temperature).dump() : std::string("unknown")) +
              "°C). Blocking charger input and ramping fans.");
        // Heat interrupts any protector hold. With the armed flag cleared too, the protector must
        // first charge to its target again before it can start a new hold.
        configQueue_->sync([&] {
            isChargeProtectorDropping_ = false;
            chargeProtectorArmedAtTarget_ = false;
            chargeProtectorDropStartedAt_.reset();
        });
        // Without a reading the fans keep the ramp of the last known temperature.
        if (temperature) applyHeatProtectionFanRamp(*temperature, config.maxBatteryTemp);
        if (collaborators_.enableChargeLimit)
            collaborators_.enableChargeLimit(heatBlockLimit(config), true, force, false);
        recordBatteryDecision(config, "battery.heat_protection", "battery_temp_above_target", level, temperature,
                              "block_charging_and_ramp_fans", "pending",
                              "히트 프로텍션이 세이프티 드레인과 같은 충전 차단 경로를 사용하고, 내부 팬 램프로 냉각을 "
                              "시작했습니다.");
    };

    // An unknown level is neither full nor low: nothing that depends on it changes, and the
    // limiter keeps what the last call asked for. Only the heat block, which needs no level,
    // still acts.
    if (!level) {
        if (config.heatProtectionEnabled && heatActive) heatBlock();
        return;
    }

    // Safety drain.
    if (!config.safetyDrainEnabled) {
        // Switching the drain off also forgets how long the level has been above the target, so
        // switching it on again starts from a clean state.
        configQueue_->sync([&] {
            safetyDrainAutoAboveTargetSince_.reset();
            isSafetyDrainActivelyBlocking_ = false;
        });
    } else {
        const int target = effectiveDrainTarget(config);
        const bool active = shouldActivateSafetyDrain(config, *level, now());
        // Read before any branch changes the flag, so the target event and the console message
        // appear only on the change and not on every pass.
        const bool wasBlocking = configQueue_->sync([&] { return isSafetyDrainActivelyBlocking_; });
        // Reaching the target ends the drain but not the pass: control falls through, so heat
        // protection or a charge limit takes over at once instead of leaving a pass without a
        // limiter call.
        if (*level <= target) {
            if (wasBlocking) {
                recordBatteryDecision(config, "battery.safety_drain", "current_level <= safety_drain_target", level,
                                      temperature, "pause_safety_drain_keep_charge_limit", "target_reached",
                                      "세이프티 드레인이 목표 " + std::to_string(target) +
                                          "%에 도달해 방전을 멈추고 충전 제한 " +
                                          std::to_string(config.targetChargeLimit) + "% 정책으로 복귀했습니다.");
            }
            configQueue_->sync([&] {
                isSafetyDrainActivelyBlocking_ = false;
                safetyDrainAutoAboveTargetSince_.reset();
            });
        } else if (active) {
            if (!wasBlocking)
                print("Safety Drain active until " + std::to_string(target) + "%. Blocking charger input.");
            // An active drain takes the protector's place, so its hold and armed state are dropped
            // here as they are in the heat block.
            configQueue_->sync([&] {
                isSafetyDrainActivelyBlocking_ = true;
                isChargeProtectorDropping_ = false;
                chargeProtectorArmedAtTarget_ = false;
                chargeProtectorDropStartedAt_.reset();
            });
            // The second argument is true only here and in the heat block, the two paths that
            // block charger input; the ordinary limits pass false.
            if (collaborators_.enableChargeLimit) collaborators_.enableChargeLimit(target, true, force, false);
            recordBatteryDecision(
                config, "battery.safety_drain",
                config.safetyDrainTargetPercent ? "fixed_safety_drain_target_selected"
                                                : "auto_charge_limit_hold_elapsed",
                level, temperature, "enable_full_input_block_until_target", "pending",
                "세이프티 드레인이 목표 " + std::to_string(target) + "%까지 외부 전원 유입과 충전을 차단합니다.");
            return;
        } else {
            // Above the target but not yet active. Only the blocking flag is cleared;
            // safetyDrainAutoAboveTargetSince_ is left alone, because resetting it on each pass
            // would restart the wait.
            configQueue_->sync([&] { isSafetyDrainActivelyBlocking_ = false; });
        }
    }

    if (config.heatProtectionEnabled && heatActive) {
        heatBlock();
        return;
    }

    // Checked before the plain limit, so when both are enabled only the protector runs.
    if (config.chargeProtectorEnabled) {
        if (*level <= kProtectorLowBatteryCutoff) {
            print("Charge Protector disabled for low battery protection (" + std::to_string(*level) + "% <= 20%).");
            // This changes the live config_, not the snapshot in config, so the event recorded
            // below still shows the protector as enabled.
            configQueue_->sync([&] {
                config_.chargeProtectorEnabled = false;
                isChargeProtectorDropping_ = false;
                chargeProtectorArmedAtTarget_ = false;
                chargeProtectorDropStartedAt_.reset();
            });
            // Stored too, or the next reload would switch the protector back on at this level.
            persistUserSettings("charge protector low battery cutoff");
            if (collaborators_.enableChargeLimit) {
                // Force is fixed to true here: the cutoff covers levels up to 20, while the
                // computed flag would be true only up to 10.
                collaborators_.enableChargeLimit(config.targetChargeLimit, false, true, false);
            }
            recordBatteryDecision(config, "battery.charge_protector_low_battery_cutoff", "battery_percent <= 20", level,
                                  temperature, "disable_charge_protector_and_charge_to_target", "pending",
                                  "배터리 방전 위험 구간이라 차지 프로텍터를 자동 해제하고 목표 충전량까지 충전을 "
                                  "허용합니다.");
            return;
        }
        runChargeProtector(config, *level, temperature);
        return;
    }

    if (config.isBatteryLimitEnabled) {
        if (collaborators_.enableChargeLimit) {
            collaborators_.enableChargeLimit(config.targetChargeLimit, false, force, false);
        }
        recordBatteryDecision(config, "battery.standard_limit", "standard_limit_enabled", level, temperature,
                              "enable_limit", "pending", "충전 제한 정책을 적용합니다.");
        return;
    }

    // Reached only when no policy applies, including a safety drain that is enabled but idle; it
    // releases a limit left by an earlier pass.
    if (collaborators_.disableChargeLimit) collaborators_.disableChargeLimit(false);
}

// Moves between charging, armed at target and holding. With target 80 and drop 5, reaching 80 arms
// it, 79 still charges, 78 starts a hold, and the hold lasts until 75 or until the time limit,
// after which it charges back to 80 unarmed. The caller has already handled an unknown level and
// levels of 20 or less.
void PolicyEngine::runChargeProtector(const PolicySnapshot& config, int level, std::optional<double> temperature) {
    const int target = config.targetChargeLimit;
    const int floor = dropFloor(config);
    const bool force = level <= kForceLevel;
    const auto at = now();
    struct State {
        bool dropping, armed;
        std::optional<platform::Clock::WallTime> startedAt;
    };
    // The three fields are copied together so the decisions below rest on one consistent state;
    // setState likewise writes all three at once, so none is left over from the previous state.
    const State state = configQueue_->sync([&] {
        return State{isChargeProtectorDropping_, chargeProtectorArmedAtTarget_, chargeProtectorDropStartedAt_};
    });
    const auto setState = [&](bool dropping, bool armed, std::optional<platform::Clock::WallTime> startedAt) {
        configQueue_->sync([&] {
            isChargeProtectorDropping_ = dropping;
            chargeProtectorArmedAtTarget_ = armed;
            chargeProtectorDropStartedAt_ = startedAt;
        });
    };
    // Inside this lambda, at is a charge level and not the time read above. The hold argument is
    // true only when limiting to the floor.
    const auto limit = [&](int at, bool hold) {
        if (collaborators_.enableChargeLimit) collaborators_.enableChargeLimit(at, false, force, hold);
    };
    const auto record = [&](const std::string& policy, const std::string& trigger, const std::string& action,
                            const std::string& summary) {
        recordBatteryDecision(config, policy, trigger, level, temperature, action, "pending", summary);
    };

    // Tested before the hold state, so reaching the target always ends a hold and arms the
    // protector again.
    if (level >= target) {
        setState(false, true, std::nullopt);
        limit(target, false);
        print("Power-Only at target (" + std::to_string(level) + "% >= " + std::to_string(target) +
              "%). Blocking charge.");
        record("battery.power_only_at_target", "current_level >= target_limit", "maintain_adapter_only_power",
               "목표 충전량에 도달해 배터리 개입 없이 전원 공급만 유지합니다.");
        return;
    }
    if (!state.dropping) {
        // A hold needs an armed protector and a level strictly between the floor and target - 1.
        // The one point below the target is slack, so a dip from 80 to 79 just tops up. With a
        // drop of 2 or less no level fits in between and no hold starts.
        if (!state.armed || level <= floor || level >= target - 1) {
            // At or below the floor the armed flag goes as well. Otherwise a battery charging up
            // from 75 would enter a hold at 76 instead of reaching 80.
            if (level <= floor) setState(false, false, std::nullopt);
            limit(target, false);
            print("Below charge protector target (" + std::to_string(level) + "% < " + std::to_string(target) +
                  "%). Resuming charge.");
            record("battery.charge_protector", "current_level < target_limit", "charge_to_target",
                   "목표 충전량까지 충전을 허용합니다.");
            return;
        }
        setState(true, state.armed, at);
        limit(floor, true);
        print("Charge Protector natural drop band (" + std::to_string(level) + "% > " + std::to_string(floor) +
              "%). Holding charge.");
        record("battery.charge_protector", "armed_at_target_and_current_level_below_target", "hold_until_drop_floor",
               "고부하 작업으로 배터리가 개입되어 차지 프로텍터 드롭 밴드에 진입했습니다.");
        return;
    }
    if (level <= floor) {
        setState(false, false, std::nullopt);
        limit(target, false);
        print("Charge Protector floor reached (" + std::to_string(level) + "%). Resuming charge.");
        record("battery.charge_protector", "current_level <= drop_floor", "resume_charge_to_target",
               "차지 프로텍터 하한에 도달해 목표 충전량까지 다시 충전합니다.");
        return;
    }
    // Seconds since the hold began. A hold without a start time counts as 0 and, because the next
    // test also asks for a start time, never times out.
    const double held = state.startedAt ? std::chrono::duration<double>(at - *state.startedAt).count() : 0.0;
    if (state.startedAt && held >= chargeProtectorMaxHoldDuration) {
        // Disarming matters here: if the protector stayed armed at, say, 77, the next pass would
        // start a new hold and the timeout would have no effect.
        setState(false, false, std::nullopt);
        limit(target, false);
        print("Charge Protector hold timeout reached. Resuming charge to target.");
        record("battery.charge_protector", "hold_duration_elapsed", "resume_charge_to_target",
               "차지 프로텍터 보류 시간이 길어져 하한 도달 전이라도 목표 충전량까지 다시 충전합니다.");
        return;
    }
    // The hold is requested again on every pass, but the state is left alone so that the timeout
    // keeps counting from the first one.
    limit(floor, true);
    record("battery.charge_protector", "current_level > drop_floor", "hold_until_drop_floor",
           "고부하로 배터리가 개입된 뒤 차지 프로텍터가 하한까지 충전 보류를 유지합니다.");
}

}  // namespace quillmar::policy
