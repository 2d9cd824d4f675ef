// The engine's operations for the socket that change or report the configured policy, and the
// settings reload with its re-apply to the hardware.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/policy/AppLease.h"
#include "daemon/policy/BatteryPolicy.h"
#include "daemon/policy/ChargeControl.h"
#include "daemon/policy/CollisionArbitrator.h"
#include "daemon/policy/ConfiguredPolicy.h"
#include "daemon/policy/FanPolicy.h"
#include "daemon/policy/PassAnsweredCharge.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerPolicyState.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/SafetyDrain.h"
#include "daemon/policy/SettingsPersistence.h"
#include "daemon/policy/SleepControl.h"
#include "daemon/policy/SleepPolicy.h"
#include "daemon/store/QuillmarUserSettingsLoadResult.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

// A charge record with one of these as its fsm_state counts as a safety override of the restored
// policy, just as a status of yield does.
const char* const kBatteryOverrideStates[] = {"deepDischargeRecovery", "thermalLockout", "appleOBCYield"};

// A record that is no object, a missing key and a value of another type all give the fallback, so
// an oddly shaped charge record cannot throw here.
std::string textOr(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Unlike the tick, the report does not guess: with neither a known state nor a known adapter
// it says it does not know.
std::optional<bool> reportedExternalPower(const hardware::BackendPowerSourceInfo& power) {
    // The stated power source wins over the adapter: "Battery Power" with a 60 W adapter known is
    // still reported as false. The wattage counts only when the source is neither text, and 0 W
    // then means no external power.
    if (power.powerSourceState == "AC Power") return true;
    if (power.powerSourceState == "Battery Power") return false;
    if (power.adapterWatts) return *power.adapterWatts > 0;
    return std::nullopt;
}

// Callers have already changed the live configuration when they get here, so an error made by this
// function means that only the save failed.
std::optional<ConfigurationUpdateError> notSaved(const std::optional<store::QuillmarUserSettingsError>& error) {
    if (!error) return std::nullopt;
    return ConfigurationUpdateError::notSaved(error->description());
}

}  // namespace

// Changes the configuration on its queue, then touches the fans, then saves. Only a shutdown
// refuses the update; a failed save is returned as an error while the new fan policy stays in
// force.
std::optional<ConfigurationUpdateError> PolicyEngine::updateFanConfig(const FanConfigUpdate& update,
                                                                      HardwareStep handBackStep) {
    if (isShuttingDown()) return ConfigurationUpdateError::shuttingDown();
    // Held until the function returns, so it spans both the change in memory and its save. A
    // reload that found the turn free in between would read the older file and put the old policy
    // back.
    const auto turn = settings_->changeTurn();
    bool changed = false;
    const bool handBack = configQueue_->sync([&] {
        lease_->renewLocked();
        // A new request from the user ends the fallback. Only the flag is cleared here; the reason
        // text stays until a restore finishes.
        configured_->lockedFallback().hardwareFallbackActive = false;
        auto& config = configured_->lockedConfig();
        // A copy, because config is a reference to the live policy and is overwritten line by line
        // below.
        const PolicySnapshot before = config;
        config.fanPolicyEnabled = SettingsPersistence::isCurveFanMode(update.mode);
        config.isUnifiedFanControl = update.unified;
        config.currentCurve = update.leftCurve;
        config.currentCurveRight = update.rightCurve;
        config.currentPresetName = update.presetName.value_or(update.leftCurve.name);
        config.smartAppPresetEnabled = update.smartAppPreset;
        configured_->lockedSuspendedSwitches().releaseFanSwitches();
        // currentPresetName is not compared, so a different preset name alone does not make the
        // arbitrator forget its refusals.
        changed = config.fanPolicyEnabled != before.fanPolicyEnabled ||
                  config.isUnifiedFanControl != before.isUnifiedFanControl ||
                  config.currentCurve != before.currentCurve || config.currentCurveRight != before.currentCurveRight ||
                  config.smartAppPresetEnabled != before.smartAppPresetEnabled;
        // Either switch can still drive the fans: with the curve off, the smart app preset boosts
        // them during inference. This does not depend on changed, so repeating a request for
        // automatic mode hands the fans back again.
        return !config.fanPolicyEnabled && !config.smartAppPresetEnabled;
    });
    // Asked for something else: a fan the machine refused is tried again with it. The same
    // request once more (an app that sends its settings again) changes nothing for the machine.
    if (changed) collaborators_.arbitrator.forgetFanRefusals();
    // Nothing will drive the fans any more: hand them back now rather than on the next tick.
    // Outside the configuration queue, like every hardware write, on the runtime-control queue,
    // so no tick can drive them in between.
    if (handBack && handBackStep == HardwareStep::now) {
        collaborators_.arbitrator.restoreFansToAuto("policy_restore_auto");
    } else if (handBack) {
        runtimeControlQueue_->asyncAt(runtimeControlQueue_->clock().uptime(), [this] {
            // A configuration that came since may drive the fans again.
            const auto config = takeSnapshot();
            if (!config.fanPolicyEnabled && !config.smartAppPresetEnabled)
                collaborators_.arbitrator.restoreFansToAuto("policy_restore_auto");
        });
    }
    return notSaved(settings_->persist("update_fan_config"));
}

// Replaces the left curve and the preset name, and leaves the right curve and the fan mode alone.
// Nothing is written to the fans here, and suspended fan switches are not released, unlike in
// updateFanConfig.
std::optional<ConfigurationUpdateError> PolicyEngine::updatePrimaryFanCurve(const fancurve::FanCurveSettings& curve) {
    if (isShuttingDown()) return ConfigurationUpdateError::shuttingDown();
    const auto turn = settings_->changeTurn();
    const bool changed = configQueue_->sync([&] {
        lease_->renewLocked();
        configured_->lockedFallback().hardwareFallbackActive = false;
        // Compared before the assignment below, which would make the two curves equal.
        const bool other = configured_->lockedConfig().currentCurve != curve;
        configured_->lockedConfig().currentCurve = curve;
        configured_->lockedConfig().currentPresetName = curve.name;
        return other;
    });
    if (changed) collaborators_.arbitrator.forgetFanRefusals();
    return notSaved(settings_->persist("update_primary_fan_curve"));
}

// The store step touches memory and the settings file, the apply step the hardware. They are
// separate so that the hardware pass runs after the change turn has been given back.
std::optional<ConfigurationUpdateError> PolicyEngine::updateBatteryConfig(const BatteryConfigUpdate& update) {
    auto error = storeBatteryConfig(update);
    // An error that is not in force means nothing was stored, so there is nothing to apply. One
    // that is in force is kept and returned after the hardware step.
    if (error && !error->inForce) return error;
    // Applied whether or not it could be saved: the user asked for it now.
    applyBatteryConfig();
    return error;
}

std::optional<ConfigurationUpdateError> PolicyEngine::storeBatteryConfig(const BatteryConfigUpdate& update) {
    if (isShuttingDown()) return ConfigurationUpdateError::shuttingDown();
    // Everything is checked before anything changes, so a refused update leaves no trace.
    const auto checked = BatteryPolicy::check(update);
    if (checked.error) return checked.error;

    const auto turn = settings_->changeTurn();
    // One block for all of it, so nothing else on this queue sees the new limit together with the
    // old protector or drain state. The one-time full charge record goes too: kept, it could later
    // bring back the limit from before this update.
    configQueue_->sync([&] {
        lease_->renewLocked();
        configured_->lockedFallback().hardwareFallbackActive = false;
        BatteryPolicy::applyLocked(update, checked.safetyDrainTarget, configured_->lockedConfig());
        configured_->lockedSuspendedSwitches().releaseBatterySwitches(update);
        battery_->releaseChargeProtectorLocked();
        battery_->resetSafetyDrainLocked();
        configured_->lockedOneTimeFullChargeRestore().reset();
    });
    return notSaved(settings_->persist("update_battery_config"));
}

// Takes the battery pass lock itself, so it must not be called with that lock held. The shutdown
// check comes after the lock because the wait for a running pass can be long enough for a shutdown
// to begin.
void PolicyEngine::applyBatteryConfig() {
    std::lock_guard pass(batteryPassLock_);
    if (isShuttingDown()) return;
    // Read under the lock: a return to defaults that finished meanwhile has switched it off.
    const auto config = takeSnapshot();
    // An equal epoch means an earlier pass has already dealt with this policy. Callers that waited
    // for the lock behind that pass leave here without driving the battery hardware a second time.
    if (appliedBatteryEpoch_ == config.batteryPolicyEpoch) return;
    manageBatteryLocked(config);
}

// Any number of calls made before the pass starts share that one pass. This loses nothing, because
// the pass reads the policy when it runs and not when it was queued.
void PolicyEngine::queueBatteryPass() {
    if (batteryPassQueued_.exchange(true)) return;
    auto pass = [this] {
        // Cleared before the work starts. Cleared afterwards, an update stored while the pass was
        // running would find the flag set, queue nothing and be left unapplied.
        batteryPassQueued_.store(false);
        applyBatteryConfig();
    };
    if (const auto& lane = collaborators_.batteryLane) {
        lane->async(std::move(pass));
    } else {
        // In turn with the tick, not ahead of it.
        runtimeControlQueue_->asyncAt(runtimeControlQueue_->clock().uptime(), std::move(pass));
    }
}

// Lifts the limit for one charge, with restoreLimit as the limit to return to. Nothing is saved to
// the settings file here, so a later successful load of the settings drops the request and its
// restore record.
std::optional<ConfigurationUpdateError> PolicyEngine::requestOneTimeFullCharge(std::optional<int> restoreLimit) {
    const auto request = storeOneTimeFullCharge(restoreLimit);
    if (request.error) return request.error;
    startOneTimeFullCharge(request.restoreLimit);
    return std::nullopt;
}

PolicyEngine::FullChargeRequest PolicyEngine::storeOneTimeFullCharge(std::optional<int> restoreLimit) {
    if (isShuttingDown()) return {ConfigurationUpdateError::shuttingDown()};
    // Checked before the queue is entered, so a refused limit leaves the policy and any earlier
    // restore record untouched.
    if (restoreLimit && !BatteryPolicy::isRestoreLimitRequest(*restoreLimit)) {
        return {ConfigurationUpdateError::invalidRestoreLimit()};
    }

    const auto at = now();
    int requestedLimit = 0;
    configQueue_->sync([&] {
        lease_->renewLocked();
        auto& config = configured_->lockedConfig();
        auto& restore = configured_->lockedOneTimeFullChargeRestore();
        // The default is read on the queue, together with the change. With no limit given and a
        // target of 80, the record and the value returned to the caller both use 80.
        requestedLimit = restoreLimit.value_or(config.targetChargeLimit);
        // Must come before the two switches are turned off below, since the record is made from
        // config as it stands now. The earlier record is passed in as well: during a second
        // request the switches in config are already off.
        restore = BatteryPolicy::fullChargeRestore(config, restore, requestedLimit, at);
        config.isBatteryLimitEnabled = false;
        config.safetyDrainEnabled = false;
        battery_->releaseChargeProtectorLocked();
        battery_->resetSafetyDrainLocked();
    });
    return {std::nullopt, requestedLimit};
}

void PolicyEngine::startOneTimeFullCharge(int restoreLimit) {
    // A failed release is retried by the battery policy, which keeps the restore record.
    collaborators_.charge.disableLimit(true);
    collaborators_.eventLog.recordDecisionEvent(
        "battery.one_time_full_charge", "user_requested", json{{"restore_limit", restoreLimit}},
        "allow_full_charge_until_99", "active",
        "일시적 100% 완충을 시작하고, 완충 후 기존 보호 정책으로 복귀하도록 예약했습니다.");
}

// Replaces the smart targets as a whole, in memory only. A caller that wants them to outlast the
// process has to save them as a separate step, for instance with persistUserSettings.
void PolicyEngine::updateSmartTargetConfig(const SmartTargetConfig& config) {
    if (isShuttingDown()) return;
    configQueue_->sync([&] {
        lease_->renewLocked();
        configured_->lockedConfig().smartTargetConfig = config;
    });
}

// In memory only as well. A throttling state already entered is not ended here; switching the
// feature off takes effect when updateSurvivalThrottlingIfNeeded next runs and records the
// release.
void PolicyEngine::updateSurvivalThrottlingConfig(const SurvivalThrottlingConfig& config) {
    if (isShuttingDown()) return;
    configQueue_->sync([&] {
        lease_->renewLocked();
        configured_->lockedConfig().survivalThrottlingConfig = config;
    });
}

// During shutdown the answer still has the normal outcome type, built by the sleep control, so
// callers need no separate error path.
SleepRuntimeApplyOutcome PolicyEngine::updateSystemSleepDisabled(const SleepPreventionUpdate& update) {
    if (isShuttingDown()) return sleep_->refused(update);
    return sleep_->update(update);
}

// The save's error is dropped here. A caller that has to report a failed save needs one of the
// update methods that return it.
void PolicyEngine::persistUserSettings(const std::string& reason) {
    settings_->persist(reason);
}

// Copies what belongs to the configuration queue in one block, so those values fit together, then
// adds the last known power readings and derives the rest outside the queue. The wait times are
// computed from the single time taken at the top.
json PolicyEngine::powerPolicyState() {
    const auto at = now();
    PolicySnapshot config;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullCharge;
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt;
    std::optional<platform::Clock::WallTime> autoAboveTargetSince;
    PowerPolicyState state;
    configQueue_->sync([&] {
        config = configured_->lockedConfig();
        oneTimeFullCharge = configured_->lockedOneTimeFullChargeRestore();
        state.hardwareFallbackActive = configured_->lockedFallback().hardwareFallbackActive;
        state.lowBatteryVanillaActive = sleep_->lowBatteryVanillaActiveLocked();
        state.persistedRuntimeRestorePending = settings_->runtimeRestorePendingLocked();
        lastExternalPowerSeenAt = sleep_->lastExternalPowerSeenAtLocked();
        state.safetyDrainActive = battery_->safetyDrainLocked().isBlocking();
        autoAboveTargetSince = battery_->safetyDrainLocked().autoAboveTargetSince();
        state.chargeProtectorArmed = battery_->chargeProtectorLocked().armed;
        state.chargeProtectorDropping = battery_->chargeProtectorLocked().dropping;
    });
    state.appLeaseActive = hasValidAppLease();

    // The report answers at once from what the tick last read: it never waits on a tool.
    auto& power = collaborators_.power;
    const auto source = power.lastPowerSource();
    state.batteryPercent = power.lastBatteryPercentage();
    state.batteryPresent = power.lastHasBattery();
    state.lastChargeApply = charge_->applyState().record;
    state.batteryPolicyEpoch = config.batteryPolicyEpoch;
    // Readers of the report get an object even when the charge record is of another kind, such as
    // null.
    if (!state.lastChargeApply.is_object()) state.lastChargeApply = json::object();

    state.externalPowerConnected = reportedExternalPower(source);
    if (lastExternalPowerSeenAt) {
        constexpr double grace = SleepPolicy::kExternalPowerGraceSeconds;
        const double elapsed = Seconds(at - *lastExternalPowerSeenAt).count();
        // A negative elapsed time, possible when the wall clock is set back, does not count as
        // grace. The remaining time is rounded up, so 12.3 seconds left reads as 13, and the clamp
        // keeps it between 0 and the full grace period.
        state.externalPowerGraceActive = elapsed >= 0 && elapsed <= grace;
        state.externalPowerGraceSecondsRemaining = static_cast<int>(std::clamp(std::ceil(grace - elapsed), 0.0, grace));
    }

    state.chargeLimitEnabled = config.isBatteryLimitEnabled;
    state.targetChargeLimit = config.targetChargeLimit;
    state.chargeProtectorEnabled = config.chargeProtectorEnabled;
    state.chargeProtectorDropPercent = config.chargeProtectorDropPercent;
    state.safetyDrainEnabled = config.safetyDrainEnabled;
    // The absence of a configured percentage is what means automatic. The configured value is
    // reported as it is, next to the effective target worked out from it.
    state.safetyDrainTargetMode = config.safetyDrainTargetPercent ? "fixed" : "charge_limit";
    state.safetyDrainTargetPercent = config.safetyDrainTargetPercent;
    state.safetyDrainEffectiveTargetPercent = SafetyDrain::effectiveTarget(config.safetyDrainTargetPercent);
    // The wait is filled in only while the automatic drain is counting: no fixed target, drain
    // enabled, a known level above the automatic target and a recorded start. Otherwise the field
    // keeps its initial value.
    if (!config.safetyDrainTargetPercent && config.safetyDrainEnabled && state.batteryPercent &&
        *state.batteryPercent > SafetyDrain::kAutoTarget && autoAboveTargetSince) {
        const double elapsed = Seconds(at - *autoAboveTargetSince).count();
        state.safetyDrainAutoWaitSeconds =
            static_cast<int>(std::max(0.0, std::ceil(SafetyDrain::kAutoHoldSeconds - elapsed)));
    }
    state.heatProtectionEnabled = config.heatProtectionEnabled;
    state.maxBatteryTemp = config.maxBatteryTemp;
    // An unknown level is reported as null above; the state text then reads as if empty,
    // which never claims "at target".
    state.powerOnlyState =
        battery_->powerOnlyState(config, state.batteryPercent.value_or(0), oneTimeFullCharge.has_value());
    state.oneTimeFullChargeActive = oneTimeFullCharge.has_value();
    if (oneTimeFullCharge) state.oneTimeFullChargeRestoreLimit = oneTimeFullCharge->limit;
    state.systemSleepDisabledByQuillmar = config.systemSleepDisabledByQuillmar;
    state.systemSleepUserIntent = config.systemSleepUserIntent;
    state.sleepBatteryCutoffPercent = config.sleepBatteryCutoffPercent;
    state.fanPolicyEnabled = config.fanPolicyEnabled;
    state.fanUnifiedControl = config.isUnifiedFanControl;
    state.fanPresetName = config.currentPresetName;
    state.smartAppPresetEnabled = config.smartAppPresetEnabled;
    return state.toDictionary();
}

// --- User settings: loaded at start, re-applied after a return to defaults.

store::QuillmarUserSettingsLoadResult PolicyEngine::loadPersistedUserSettings(const std::string& reason,
                                                                              bool markLeaseAlive) {
    // Read before entering the configuration queue, so file access does not hold up others there.
    // Without a store the function returns at once and does not renew the lease either.
    auto result = settings_->read();
    if (!result) return store::QuillmarUserSettingsLoadResult::readFailed("no user settings store");
    const bool loaded = !result->failed();
    // The old policy's transient state goes in the same step as the policy itself.
    configQueue_->sync([&] {
        // Comes before the check on loaded, so a failed read can still renew the lease while the
        // policy in force stays exactly as it was.
        if (markLeaseAlive) lease_->renewLocked();
        if (!loaded) return;
        SettingsPersistence::applyLocked(*result->settings(), configured_->lockedConfig());
        configured_->lockedSuspendedSwitches().releaseAll();
        battery_->resetChargeProtectorLocked();
        battery_->resetSafetyDrainLocked();
        configured_->lockedOneTimeFullChargeRestore().reset();
    });
    // Has to come before the return, which moves the result out of the optional.
    settings_->reportLoad(*result, reason);
    return std::move(*result);
}

// The plain form runs everything on the caller's thread: it waits for its turn and for the battery
// step, so its reply describes what was really applied.
json PolicyEngine::reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) {
    return reloadPersistedUserSettings(applyRuntime, reason, BatteryStep::inPlace, ChangeWait::wait);
}

json PolicyEngine::reloadPersistedUserSettings(bool applyRuntime, const std::string& reason, BatteryStep battery,
                                               ChangeWait wait) {
    // With ChangeWait::wait this blocks until pending changes are written. The other call does not
    // wait and may come back without the lock, which the next check catches.
    auto turn = wait == ChangeWait::wait ? settings_->reloadTurn() : settings_->reloadTurnIfFree();
    if (!turn.owns_lock()) {
        // A change is in force but not yet written: the file is older than the policy. The
        // restore stays due, and the next heartbeat reads the file with the change in it.
        collaborators_.eventLog.log("INFO", "User settings restore deferred: " + reason + ", a change is being saved");
        return json{{"status", "partial"},
                    {"code", "ERR_RUNTIME_RESTORE_PARTIAL"},
                    {"apply_runtime", applyRuntime},
                    {"reason", reason},
                    {"runtime_restore_pending", true}};
    }
    const auto result = loadPersistedUserSettings(reason, applyRuntime);
    // Given back before any hardware work. From here memory holds what the file said, and user
    // changes need not wait for a slow battery tool.
    turn.unlock();
    const std::string signature = SettingsPersistence::runtimeRestoreSignature(result, reason);
    const auto at = now();
    json reply = settings_->reloadReply(result, applyRuntime, reason);

    if (result.failed()) {
        // Only a reload meant for the hardware leaves a retry due. A failed load into memory alone
        // schedules nothing.
        if (applyRuntime) settings_->deferRuntimeRestoreRetry(reason, signature, at);
        SettingsPersistence::describeLoadFailure(reply, result, applyRuntime);
        return reply;
    }
    if (!applyRuntime) {
        reply["status"] = "ok";
        reply["runtime_restore_pending"] = false;
        return reply;
    }
    if (isShuttingDown()) {
        // The final restore owns the hardware now; the settings stay loaded in memory only.
        reply["status"] = "error";
        reply["code"] = "ERR_SHUTTING_DOWN";
        reply["message"] = "the daemon is shutting down";
        reply["runtime_restore_pending"] = false;
        return reply;
    }
    reapplyRestoredSettings(reply, reason, signature, at, battery);
    return reply;
}

// What a restore has applied so far. The sleep, battery and fan steps each fill in their part, and
// finishRuntimeRestore judges the whole.
struct PolicyEngine::RestoreOutcome {
    SettingsPersistence::RuntimeApply apply;
};

// What the queued half of a restore needs once its caller has returned, held by value. The policy
// is left out on purpose, because the lane takes a fresh snapshot when it runs.
struct PolicyEngine::RestoreBatteryStep {
    RestoreOutcome outcome;
    bool hasBattery = false;
    std::string reason;
    std::string signature;
    platform::Clock::WallTime at;
    // The count of requested returns to defaults when the step was queued. A different count later
    // means that one was asked for in between.
    std::uint64_t resetsBefore = 0;
};

// Checks for a low battery first, as a held restore must not touch sleep, charge or fans. Then it
// applies sleep, and either runs battery and fans here or does the fans now and leaves the battery
// to the lane. The reply is filled in place.
void PolicyEngine::reapplyRestoredSettings(json& reply, const std::string& reason, const std::string& signature,
                                           platform::Clock::WallTime at, BatteryStep battery) {
    const PolicySnapshot config = takeSnapshot();
    const bool hasBattery = collaborators_.power.hasBattery();
    if (hasBattery) {
        // Skipped on a machine without a battery, where there is no level to compare with the
        // cutoff.
        if (auto held = holdRuntimeRestoreForLowBattery(config, reason, signature, at)) {
            reply.update(*held);
            return;
        }
    }

    RestoreOutcome outcome;
    outcome.apply.sleepApplied = collaborators_.sleep.setSystemSleepDisabled(config.systemSleepDisabledByQuillmar);

    if (battery == BatteryStep::onBatteryLane && collaborators_.batteryLane) {
        // The fans now, in turn with the tick; the battery tool, which may take seconds to
        // answer, on the battery lane as every battery pass, with the policy as it stands then.
        // One step waits there at a time, the newest restore's.
        outcome.apply.fanApplied = fans_->reapply(config);
        // The reply goes out before the battery step has run, so the restore can only be reported
        // as pending.
        reply["runtime_restore_pending"] = true;
        {
            std::lock_guard guard(restoreStepLock_);
            // A step still waiting is replaced, not added to. The step and the queued flag change
            // under the same lock, so either the waiting job finds this step or a new job is
            // queued for it.
            restoreStep_ = std::make_shared<RestoreBatteryStep>(
                RestoreBatteryStep{outcome, hasBattery, reason, signature, at, resetsRequested_.load()});
            // A job is already waiting on the lane and will pick up the step just stored.
            if (std::exchange(restoreStepQueued_, true)) return;
        }
        collaborators_.batteryLane->async([this] {
            std::shared_ptr<RestoreBatteryStep> step;
            {
                std::lock_guard guard(restoreStepLock_);
                // Taken and unmarked together before the slow work, so a restore that arrives
                // meanwhile queues a job of its own.
                step = std::exchange(restoreStep_, nullptr);
                restoreStepQueued_ = false;
            }
            if (!step) return;
            std::lock_guard pass(batteryPassLock_);
            // After a shutdown began or defaults were asked for, the battery is left alone. The
            // finishing step below still runs, and a changed count makes it put the restore off.
            if (!isShuttingDown() && resetsRequested_.load() == step->resetsBefore)
                applyRestoredBatteryLocked(takeSnapshot(), step->hasBattery, step->outcome);
            finishRuntimeRestore(step->outcome, step->reason, step->signature, step->at, step->resetsBefore);
        });
        return;
    }
    {
        std::lock_guard pass(batteryPassLock_);
        // Uses the snapshot from the top of the function, unlike the lane, which may run much
        // later. The lock covers only the battery step and is released before the fans are driven.
        applyRestoredBatteryLocked(config, hasBattery, outcome);
    }
    outcome.apply.fanApplied = fans_->reapply(config);
    finishRuntimeRestore(outcome, reason, signature, at);
    SettingsPersistence::describeRuntimeApply(reply, outcome.apply);
}

// Runs a normal battery pass and judges it by comparing the charge control's state before and
// after. The caller must hold batteryPassLock_.
void PolicyEngine::applyRestoredBatteryLocked(const PolicySnapshot& config, bool hasBattery, RestoreOutcome& restore) {
    auto& outcome = restore.apply;
    auto& charge = collaborators_.charge;
    const auto before = charge.applyState();
    manageBatteryLocked(config);
    const auto after = charge.applyState();
    outcome.batteryApplyStatus = textOr(after.record, "status", "unknown");
    const std::string fsmState = textOr(after.record, "fsm_state", "");
    outcome.batterySafetyOverride = outcome.batteryApplyStatus == "yield" ||
                                    std::find(std::begin(kBatteryOverrideStates), std::end(kBatteryOverrideStates),
                                              fsmState) != std::end(kBatteryOverrideStates);
    // The generation has to move, or a success left by an earlier pass would count for this one: 4
    // before and 4 after with "success" is not applied, 5 after is. Without a battery there is
    // nothing to apply, so the step counts as done.
    outcome.batteryApplied =
        !hasBattery || (after.generation > before.generation && outcome.batteryApplyStatus == "success");
}

// Closes a restore: either it stays due and is retried, or the retry, the fallback with its reason
// and the low-battery latch are cleared in one step. The in-place path passes no reset count, so
// there only the outcome decides.
void PolicyEngine::finishRuntimeRestore(const RestoreOutcome& outcome, const std::string& reason,
                                        const std::string& signature, platform::Clock::WallTime at,
                                        std::optional<std::uint64_t> resetsBefore) {
    const bool applied = outcome.apply.applied();
    configQueue_->sync([&] {
        // A return to defaults is asked for on this queue: one since the restore began has the
        // last word, and the restore is due again.
        if (!applied || (resetsBefore && resetsRequested_.load() != *resetsBefore)) {
            settings_->deferRuntimeRestoreRetryLocked(reason, signature, at);
            return;
        }
        settings_->clearRuntimeRestoreRetryLocked();
        configured_->lockedFallback() = {};
        sleep_->setLowBatteryVanillaActiveLocked(false);
    });
}

// Returns the reply to send when a low battery holds the restore, or nothing when it may go on.
// When no latch is set yet, it first returns the machine to defaults and sets the latch only if
// the readback confirms that.
std::optional<json> PolicyEngine::holdRuntimeRestoreForLowBattery(const PolicySnapshot& config,
                                                                  const std::string& reason,
                                                                  const std::string& signature,
                                                                  platform::Clock::WallTime at) {
    auto& power = collaborators_.power;
    const std::optional<int> percent = power.batteryPercentage();
    const bool external = PowerReadings::externalPowerConnected(power.powerSource());
    bool grace = false;
    bool latched = false;
    // The level and the power source are read before this block, so a slow reading does not hold
    // the configuration queue.
    configQueue_->sync([&] {
        grace = sleep_->updateExternalPowerGraceLocked(external, at);
        latched = sleep_->lowBatteryVanillaActiveLocked();
    });
    const int cutoff = config.sleepBatteryCutoffPercent;

    // An unknown level keeps whatever protection is in force: a set latch holds, but no
    // return to defaults is started on a reading that does not exist.
    const bool known = percent.has_value();
    const int level = percent.value_or(0);
    // The two bounds lie apart so the state does not flip around the cutoff. With a cutoff of 20,
    // protection starts at 18 or below, and once latched it holds up to 21 and ends at 22.
    const bool low = known ? (level <= cutoff + 1 && (latched || level < cutoff - 1)) : latched;
    // Grace after external power lets the restore through even with the latch set; a restore that
    // then succeeds clears the latch.
    if (grace || !low) return std::nullopt;

    json percentValue = nullptr;
    std::string percentText = "unknown";
    if (known) {
        percentValue = level;
        percentText = std::to_string(level);
    }
    const std::string message = "persisted runtime restore held by low-battery vanilla safety: battery " + percentText +
                                "%, cutoff " + std::to_string(cutoff) + "%";
    // With the latch already set, the return to defaults was confirmed earlier and is not repeated
    // on each retry.
    bool held = latched;
    if (!latched) {
        const bool verified = resetToVanilla(
            message, {.forceHardwareVerification = true, .restorePersistedSettingsAfterHeartbeat = true});
        const bool chargeVerified = collaborators_.charge.vanillaReadbackIsVerified();
        const std::optional<bool> sleepDisabled = collaborators_.sleep.readSystemSleepDisabled();
        // All four must agree. An unreadable sleep setting is an empty optional, which does not
        // equal false, so it counts as not confirmed.
        held = verified && chargeVerified && collaborators_.arbitrator.fansAreAutomatic() && sleepDisabled == false;
    }
    configQueue_->sync([&] {
        sleep_->setLowBatteryVanillaActiveLocked(held);
        settings_->deferRuntimeRestoreRetryLocked(reason, signature, at);
        // Without confirmation the latch stays off and the fallback flag is raised, so the next
        // attempt that finds the battery low asks for defaults again instead of assuming them.
        if (held) return;
        auto& fallback = configured_->lockedFallback();
        fallback.hardwareFallbackActive = true;
        fallback.hardwareFallbackReason = message + "; vanilla readback pending retry";
    });

    return json{{"status", "partial"},
                {"code", "SAFE_LOW_BATTERY_VANILLA"},
                {"message", "persisted runtime restore is pending until battery recovery or external-power grace"},
                {"runtime_restore_pending", true},
                {"low_battery_vanilla_active", held},
                {"battery_percent", percentValue},
                {"battery_cutoff_percent", cutoff}};
}

}  // namespace quillmar::policy
