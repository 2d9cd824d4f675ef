/*
 * Moves the user's policy between the settings store, the in-memory config_ and the hardware. A
 * save copies config_ on configQueue_, builds a record from it and merges that into the stored
 * one. A load goes the other way and fills config_; a reload can then also drive sleep, battery
 * and fans from the loaded values. If a step fails or a low battery forbids it, the reload stays
 * pending in persistedRuntimeRestore_ with a growing delay. Methods ending in Locked touch that
 * state without queueing, so call them from inside a configQueue_ block.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/InternetDate.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using store::QuillmarUserSettings;
using store::QuillmarUserSettingsLoadResult;
using store::QuillmarUserSettingsStore;

// The charge protector always drops by the same amount; the settings file keeps no other value.
constexpr int kChargeProtectorDropPercent = 5;

// The restore back-off: 5 s doubling per failed attempt with the same signature, capped at 60 s,
// so a heartbeat every few seconds cannot hammer hardware that keeps refusing.
constexpr int kRestoreBackoffBaseSeconds = 5;
// With exponent 4 the delay would be 5 * 16 = 80 s, already over the cap, so a larger shift would
// change nothing and could in the end overflow.
constexpr int kRestoreBackoffMaxExponent = 4;
constexpr int kRestoreBackoffCapSeconds = 60;

const char* const kBatteryOverrideStates[] = {"deepDischargeRecovery", "thermalLockout", "appleOBCYield"};

std::string textOr(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// A return to defaults switches the user's policies off in memory only, so that the next
// restore can bring them back from the file. A write made meanwhile (a sleep change, say) must
// not store those switched-off states as the user's choice.
void keepStoredPolicySwitches(const QuillmarUserSettings& stored, QuillmarUserSettings& record) {
    // Only the on/off choices come from the stored record; curves, charge limit, drain target and
    // temperature limit keep the values from memory, so changing them during a fallback is still
    // saved.
    record.fan.mode = stored.fan.mode;
    record.fan.smartAppPreset = stored.fan.smartAppPreset;
    record.battery.limitEnabled = stored.battery.limitEnabled;
    record.battery.chargeProtectorEnabled = stored.battery.chargeProtectorEnabled;
    record.battery.heatProtectionEnabled = stored.battery.heatProtectionEnabled;
    record.battery.safetyDrainEnabled = stored.battery.safetyDrainEnabled;
}

}  // namespace

// Takes the mode by value so it can be lowered in place: "Manual Curve" matches, while "auto", an
// empty string or unknown text means automatic fans. The unsigned char parameter keeps
// std::tolower away from negative values, for which it is undefined.
bool PolicyEngine::isCurveFanMode(std::string mode) {
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
    return mode == "manual" || mode == "manual curve";
}

// Asked afresh on each call, since ownership of the hardware may change in between. The result may
// be null, and callers have to check it.
QuillmarUserSettingsStore* PolicyEngine::currentSettingsStore() const {
    const bool debugOwns = collaborators_.debugRuntimeOwnsHardware && collaborators_.debugRuntimeOwnsHardware();
    return debugOwns ? collaborators_.debugSettingsStore : collaborators_.settingsStore;
}

QuillmarUserSettings PolicyEngine::settingsFromSnapshot(const PolicySnapshot& config) const {
    QuillmarUserSettings settings;
    settings.schemaVersion = QuillmarUserSettings::kSchemaVersion;
    // This time also enters runtimeRestoreSignature, so a save with a new timestamp makes the next
    // failed restore start again at the shortest delay.
    settings.updatedAt = platform::InternetDate::format(now());

    settings.fan.mode = config.fanPolicyEnabled ? "manual curve" : "auto";
    settings.fan.unified = config.isUnifiedFanControl;
    settings.fan.leftCurve = config.currentCurve;
    settings.fan.rightCurve = config.currentCurveRight;
    settings.fan.presetName = config.currentPresetName;
    settings.fan.smartAppPreset = config.smartAppPresetEnabled;

    settings.battery.limitEnabled = config.isBatteryLimitEnabled;
    settings.battery.targetLimit = config.targetChargeLimit;
    settings.battery.chargeProtectorEnabled = config.chargeProtectorEnabled;
    settings.battery.chargeProtectorDropPercent = kChargeProtectorDropPercent;
    settings.battery.safetyDrainEnabled = config.safetyDrainEnabled;
    if (config.safetyDrainTargetPercent) settings.battery.safetyDrainTargetPercent = *config.safetyDrainTargetPercent;
    settings.battery.heatProtectionEnabled = config.heatProtectionEnabled;
    settings.battery.maxBatteryTemp = config.maxBatteryTemp;

    // The user's wish, not what is in force: a low-battery hold must not erase it.
    settings.sleep.systemSleepDisabled = config.systemSleepUserIntent;
    settings.sleep.batteryCutoffPercent = config.sleepBatteryCutoffPercent;
    // The store keeps the fleet list that is on disk.
    settings.fleet.devices.clear();
    return settings;
}

// Saves the policy from a corrected copy of config_, with the disk work outside configQueue_ so
// that it does not hold up the queue. Nothing is returned: without a store the call does nothing,
// and a failed write shows up in the event log alone.
void PolicyEngine::persistUserSettings(const std::string& reason) {
    QuillmarUserSettingsStore* store = currentSettingsStore();
    if (!store) return;
    PolicySnapshot config;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullCharge;
    bool inFallback = false;
    configQueue_->sync([&] {
        config = config_;
        oneTimeFullCharge = oneTimeFullChargeRestoreConfig_;
        inFallback = fallback_.hardwareFallbackActive;
    });
    // A one-time full charge switches the limit and the drain off only until the battery is
    // full; any settings write in between must keep the policy it will return to, or a restart
    // during the charge would lose the user's battery settings for good.
    if (oneTimeFullCharge) {
        // For example, with a user limit of 80 and a full charge running, config_ has the limit
        // off; the record still gets enabled = true and 80.
        config.isBatteryLimitEnabled = oneTimeFullCharge->enabled;
        config.targetChargeLimit = oneTimeFullCharge->limit;
        config.chargeProtectorEnabled = oneTimeFullCharge->chargeProtector;
        config.heatProtectionEnabled = oneTimeFullCharge->heat;
        config.maxBatteryTemp = oneTimeFullCharge->maxTemp;
        config.safetyDrainEnabled = oneTimeFullCharge->safetyDrain;
        config.safetyDrainTargetPercent = oneTimeFullCharge->safetyDrainTargetPercent;
    }
    const QuillmarUserSettings candidate = settingsFromSnapshot(config);

    // Read again right before merging, so that parts of the record this engine does not build,
    // such as the fleet list, come from the file as it is now.
    const QuillmarUserSettingsLoadResult stored = store->loadResult();
    QuillmarUserSettingsStore::SaveResult saved;
    if (stored.settings()) {
        QuillmarUserSettings record = *stored.settings();
        record.updatedAt = candidate.updatedAt;
        record.fan = candidate.fan;
        record.battery = candidate.battery;
        record.sleep = candidate.sleep;
        // Has to follow the copies above, which have just put the switched-off states into the
        // record.
        if (inFallback) keepStoredPolicySwitches(*stored.settings(), record);
        saved = store->savePreservingFleet(std::move(record));
    } else {
        // The stored file cannot be read: the store refuses to merge into it, so the whole
        // candidate is saved and the unreadable file is moved aside rather than lost. Without
        // this every later change would fail to persist until someone repaired the file.
        saved = store->save(candidate);
    }

    if (!collaborators_.eventLog) return;
    if (saved.ok()) {
        collaborators_.eventLog->log("INFO", "User settings persisted: " + reason);
    } else {
        const std::string error = saved.error ? saved.error->description() : "unknown";
        collaborators_.eventLog->log("ERROR", "User settings persist failed: " + reason + ", error=" + error);
    }
}

// Reads the store and, on success, replaces the policy in config_ and drops what was left over
// from the previous one. On failure config_ keeps its old policy. The hardware is not touched
// here; that is up to the caller.
QuillmarUserSettingsLoadResult PolicyEngine::loadPersistedUserSettings(const std::string& reason, bool markLeaseAlive) {
    QuillmarUserSettingsStore* store = currentSettingsStore();
    if (!store) return QuillmarUserSettingsLoadResult::readFailed("no user settings store");
    QuillmarUserSettingsLoadResult result = store->loadResult();
    const auto at = now();

    if (result.failed()) {
        // The request counts as a sign of life from the app even when the file is unreadable, so a
        // bad file does not by itself make the heartbeat go stale.
        if (markLeaseAlive) configQueue_->sync([&] { lastAppHeartbeat_ = at; });
        if (collaborators_.eventLog) {
            collaborators_.eventLog->log(
                "ERROR", "User settings load rejected: " + reason + ", status=" + std::string(result.statusText()));
        }
        return result;
    }

    const QuillmarUserSettings& settings = *result.settings();
    // The store hands out normalised records; the narrowing below cannot lose anything, and
    // the clamp only guards the cut-off arithmetic against a record built by other means.
    const int cutoff = normalizedSleepBatteryCutoff(
        static_cast<int>(std::clamp<std::int64_t>(settings.sleep.batteryCutoffPercent, -1000, 1000)));
    configQueue_->sync([&] {
        if (markLeaseAlive) lastAppHeartbeat_ = at;
        config_.fanPolicyEnabled = isCurveFanMode(settings.fan.mode);
        config_.isUnifiedFanControl = settings.fan.unified;
        config_.currentCurve = settings.fan.leftCurve;
        config_.currentCurveRight = settings.fan.rightCurve;
        config_.currentPresetName = settings.fan.presetName;
        config_.smartAppPresetEnabled = settings.fan.smartAppPreset;

        config_.isBatteryLimitEnabled = settings.battery.limitEnabled;
        config_.targetChargeLimit = static_cast<int>(settings.battery.targetLimit);
        config_.chargeProtectorEnabled = settings.battery.chargeProtectorEnabled;
        config_.chargeProtectorDropPercent = kChargeProtectorDropPercent;
        config_.safetyDrainEnabled = settings.battery.safetyDrainEnabled;
        // Cleared first: a record without a drain target must not inherit the one from an earlier
        // load.
        config_.safetyDrainTargetPercent.reset();
        if (settings.battery.safetyDrainTargetPercent) {
            config_.safetyDrainTargetPercent = static_cast<int>(*settings.battery.safetyDrainTargetPercent);
        }
        config_.heatProtectionEnabled = settings.battery.heatProtectionEnabled;
        config_.maxBatteryTemp = settings.battery.maxBatteryTemp;

        // The state in force and the user's wish start out equal; a low-battery hold later changes
        // the first and leaves the second, which is the one that gets saved.
        config_.systemSleepDisabledByQuillmar = settings.sleep.systemSleepDisabled;
        config_.systemSleepUserIntent = settings.sleep.systemSleepDisabled;
        config_.sleepBatteryCutoffPercent = cutoff;

        // These belong to the policy just replaced. With a left-over one-time restore config, the
        // next persistUserSettings would write old battery values over the loaded ones.
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        chargeProtectorDropStartedAt_.reset();
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
        oneTimeFullChargeRestoreConfig_.reset();
    });
    if (collaborators_.eventLog) {
        collaborators_.eventLog->log(
            "INFO", "User settings loaded: " + reason + ", status=" + std::string(result.statusText()));
    }
    return result;
}

// Names the thing being restored, as reason|schema version|update time, or reason|status when
// nothing could be loaded. deferPersistedRuntimeRestoreRetryLocked compares it to tell a repeated
// failure from a new situation.
std::string PolicyEngine::runtimeRestoreSignature(const QuillmarUserSettingsLoadResult& result,
                                                  const std::string& reason) {
    if (const auto& settings = result.settings()) {
        return reason + "|" + settings->schemaVersion + "|" + settings->updatedAt;
    }
    return reason + "|" + std::string(result.statusText());
}

PolicyEngine::RuntimeRestoreState PolicyEngine::runtimeRestoreState() {
    return configQueue_->sync([&] { return persistedRuntimeRestore_; });
}

void PolicyEngine::clearPersistedRuntimeRestoreRetryLocked() {
    persistedRuntimeRestore_ = RuntimeRestoreState{};
}

void PolicyEngine::requestPersistedRuntimeRestoreLocked(const std::string& reason) {
    // Next attempt in the distant past: the next authenticated heartbeat starts it at once.
    persistedRuntimeRestore_ = RuntimeRestoreState{};
    persistedRuntimeRestore_.pending = true;
    persistedRuntimeRestore_.reason = reason;
}

// Schedules the next attempt after a failure. For the same signature and reason the waits are 5,
// 10, 20, 40 and then 60 s for each further failure; a change in either starts at 5 s again.
void PolicyEngine::deferPersistedRuntimeRestoreRetryLocked(const std::string& reason, const std::string& signature,
                                                           platform::Clock::WallTime at) {
    RuntimeRestoreState& state = persistedRuntimeRestore_;
    if (state.signature != signature || state.reason != reason) state.retryAttempt = 0;
    const int attempt = state.retryAttempt;
    state.pending = true;
    state.reason = reason;
    state.signature = signature;
    state.retryAttempt = attempt + 1;
    // Clamped on both sides, as a negative shift is undefined. At the fifth failure attempt is 4,
    // giving min(5 * 16, 60) = 60.
    const int exponent = std::min(std::max(attempt, 0), kRestoreBackoffMaxExponent);
    const int delay = std::min(kRestoreBackoffBaseSeconds * (1 << exponent), kRestoreBackoffCapSeconds);
    state.nextAttemptAt = at + std::chrono::seconds(delay);
}

// Loads the file and, with applyRuntime, brings the hardware in line with it. Sleep, battery and
// fans are all tried even when one fails, and the reply lists each result. With applyRuntime,
// anything short of full success leaves a retry pending, except during shutdown.
json PolicyEngine::reloadPersistedUserSettings(bool applyRuntime, const std::string& reason) {
    // applyRuntime also marks the lease alive; a plain reload must not pass for a heartbeat.
    const QuillmarUserSettingsLoadResult result = loadPersistedUserSettings(reason, applyRuntime);
    const std::string signature = runtimeRestoreSignature(result, reason);
    const auto at = now();

    QuillmarUserSettingsStore* store = currentSettingsStore();
    json reply = store ? store->response(result, true) : json::object();
    reply["apply_runtime"] = applyRuntime;
    reply["reason"] = reason;
    reply["load_status"] = std::string(result.statusText());

    if (result.failed()) {
        if (applyRuntime) configQueue_->sync([&] { deferPersistedRuntimeRestoreRetryLocked(reason, signature, at); });
        reply["status"] = "error";
        reply["code"] = result.status() == QuillmarUserSettingsLoadResult::Status::readFailed
                            ? "ERR_USER_SETTINGS_READ"
                            : "ERR_USER_SETTINGS_DECODE";
        reply["message"] = "user settings file could not be loaded";
        reply["runtime_restore_pending"] = applyRuntime;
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

    const PolicySnapshot config = takeSnapshot();
    const bool hasBattery = collaborators_.hasBattery && collaborators_.hasBattery();

    if (hasBattery) {
        // Must come before the first hardware call: at a low battery, preventing sleep again would
        // undo the protection. When the restore is held, the fields returned here are merged into
        // the reply.
        if (auto held = holdRuntimeRestoreForLowBattery(config, reason, signature, at)) {
            reply.update(*held);
            return reply;
        }
    }

    const bool sleepApplied = collaborators_.setSystemSleepDisabled &&
                              collaborators_.setSystemSleepDisabled(config.systemSleepDisabledByQuillmar);

    // The outcome of manageBattery is read from a counter and a status taken on both sides of the
    // call. With 7 before and 7 after, a "success" is left over from an earlier apply and does not
    // count; with 8 after, it does.
    const auto before = collaborators_.chargeApplyState ? collaborators_.chargeApplyState()
                                                        : std::pair<std::uint64_t, json>{0, json::object()};
    manageBattery(config);
    const auto after = collaborators_.chargeApplyState ? collaborators_.chargeApplyState()
                                                       : std::pair<std::uint64_t, json>{0, json::object()};
    const std::string batteryStatus = textOr(after.second, "status", "unknown");
    const std::string fsmState = textOr(after.second, "fsm_state", "");
    const bool batteryOverride =
        batteryStatus == "yield" || std::find(std::begin(kBatteryOverrideStates), std::end(kBatteryOverrideStates),
                                              fsmState) != std::end(kBatteryOverrideStates);
    const bool batteryApplied = !hasBattery || (after.first > before.first && batteryStatus == "success");

    const FanPolicyIntent intent = fanIntent(config);
    hardware::CPUSensorSnapshot cpu;
    if (collaborators_.readCPUSensorSnapshot) cpu = collaborators_.readCPUSensorSnapshot(now());
    const bool fanApplied = applyFanPolicy(intent, cpu.temperature.value_or(0), validSensorReadings(), config);
    // False only when automatic control was asked for and reached. Otherwise it is true, and the
    // next tick that wants automatic fans calls restoreFansToAuto instead of returning early.
    runtime_.lastFanPolicyEnabled = !(fanApplied && intent == FanPolicyIntent::automatic);

    const bool applied = sleepApplied && batteryApplied && fanApplied && !batteryOverride;
    configQueue_->sync([&] {
        if (applied) {
            clearPersistedRuntimeRestoreRetryLocked();
            // The pending restore, the fallback and the latch end together. While the fallback is
            // active persistUserSettings keeps the stored switches, so it has to be cleared here
            // for later changes to them to be saved.
            fallback_ = {};
            lowBatteryVanillaActive_ = false;
        } else {
            deferPersistedRuntimeRestoreRetryLocked(reason, signature, at);
        }
    });

    reply["status"] = applied ? "ok" : "partial";
    reply["code"] = applied ? "OK" : batteryOverride ? "SAFE_BATTERY_OVERRIDE" : "ERR_RUNTIME_RESTORE_PARTIAL";
    reply["runtime_restore_pending"] = !applied;
    reply["fan_applied"] = fanApplied;
    reply["battery_applied"] = batteryApplied;
    reply["battery_safety_override"] = batteryOverride;
    reply["battery_apply_status"] = batteryStatus;
    reply["sleep_applied"] = sleepApplied;
    return reply;
}

// Decides whether the battery is too low to restore the policy. Returns nothing when the restore
// may go on; otherwise it schedules a retry and returns the reply fields, after a reset to
// defaults if no latch was set.
std::optional<json> PolicyEngine::holdRuntimeRestoreForLowBattery(const PolicySnapshot& config,
                                                                  const std::string& reason,
                                                                  const std::string& signature,
                                                                  platform::Clock::WallTime at) {
    const std::optional<int> percent =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    const auto power =
        collaborators_.readPowerSource ? collaborators_.readPowerSource() : hardware::BackendPowerSourceInfo{};
    const bool external = externalPowerConnected(power);
    bool grace = false;
    bool latched = false;
    configQueue_->sync([&] {
        grace = updateExternalPowerGrace(external, at);
        latched = lowBatteryVanillaActive_;
    });
    const int cutoff = config.sleepBatteryCutoffPercent;

    // An unknown level keeps whatever protection is in force: a set latch holds, but no
    // return to defaults is started on a reading that does not exist.
    const bool known = percent.has_value();
    const int level = percent.value_or(0);
    // With a cut-off of 20 the hold starts at 18 and lasts up to 21; 22 releases it. At 19 to 21
    // the latch decides, which keeps a level hovering near the cut-off from switching back and
    // forth.
    const bool low = known ? (level <= cutoff + 1 && (latched || level < cutoff - 1)) : latched;
    if (grace || !low) return std::nullopt;

    json percentValue = nullptr;
    std::string percentText = "unknown";
    if (known) {
        percentValue = level;
        percentText = std::to_string(level);
    }
    const std::string message = "persisted runtime restore held by low-battery vanilla safety: battery " + percentText +
                                "%, cutoff " + std::to_string(cutoff) + "%";
    bool held = latched;
    if (!latched) {
        const bool verified = resetToVanilla(message, true, true);
        const bool chargeVerified =
            collaborators_.chargeVanillaReadbackIsVerified && collaborators_.chargeVanillaReadbackIsVerified();
        const std::optional<bool> sleepDisabled =
            collaborators_.readSystemSleepDisabled ? collaborators_.readSystemSleepDisabled() : std::nullopt;
        // The latch needs proof from each control. A missing sleep reading compares unequal to
        // false and so counts as unproven.
        held = verified && chargeVerified && collaborators_.arbitrator->fansAreAutomatic() && sleepDisabled == false;
    }
    configQueue_->sync([&] {
        lowBatteryVanillaActive_ = held;
        // Has to run after resetToVanilla, which has requested an immediate restore; this replaces
        // it with a delayed one, so the next heartbeat does not run straight back into the hold.
        deferPersistedRuntimeRestoreRetryLocked(reason, signature, at);
        if (!held) {
            fallback_.hardwareFallbackActive = true;
            fallback_.hardwareFallbackReason = message + "; vanilla readback pending retry";
        }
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
