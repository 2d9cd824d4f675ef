#include "daemon/policy/SettingsPersistence.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "daemon/policy/ConfiguredPolicy.h"
#include "daemon/policy/DebugRuntimeOwnership.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "daemon/store/SleepBatteryCutoff.h"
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
constexpr int kRestoreBackoffMaxExponent = 4;
constexpr int kRestoreBackoffCapSeconds = 60;

// A one-time full charge switches the limit and the drain off only until the battery is
// full; any settings write in between must keep the policy it will return to, or a restart
// during the charge would lose the user's battery settings for good.
void returnToPolicyAfterFullCharge(const BatteryPolicyRestoreConfig& restore, PolicySnapshot& config) {
    config.isBatteryLimitEnabled = restore.enabled;
    config.targetChargeLimit = restore.limit;
    config.chargeProtectorEnabled = restore.chargeProtector;
    config.heatProtectionEnabled = restore.heat;
    config.maxBatteryTemp = restore.maxTemp;
    config.safetyDrainEnabled = restore.safetyDrain;
    config.safetyDrainTargetPercent = restore.safetyDrainTargetPercent;
}

}  // namespace

SettingsPersistence::SettingsPersistence(Collaborators collaborators) : collaborators_(collaborators) {}

bool SettingsPersistence::isCurveFanMode(std::string mode) {
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
    return mode == "manual" || mode == "manual curve";
}

QuillmarUserSettingsStore* SettingsPersistence::currentStore() const {
    return collaborators_.ownership.debugOwnsHardware() ? collaborators_.debugSettingsStore
                                                        : collaborators_.settingsStore;
}

QuillmarUserSettings SettingsPersistence::settingsFrom(const PolicySnapshot& config) const {
    QuillmarUserSettings settings;
    settings.schemaVersion = QuillmarUserSettings::kSchemaVersion;
    settings.updatedAt = platform::InternetDate::format(collaborators_.clock.now());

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

std::optional<store::QuillmarUserSettingsError> SettingsPersistence::persist(const std::string& reason) {
    // The request lane, the settings-write lane and the runtime-control queue all write.
    std::lock_guard turn(persistTurn_);
    QuillmarUserSettingsStore* store = currentStore();
    if (!store) return std::nullopt;
    auto& configured = collaborators_.configured;
    PolicySnapshot config;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullCharge;
    SuspendedPolicySwitches suspended;
    configured.queue().sync([&] {
        config = configured.lockedConfig();
        oneTimeFullCharge = configured.lockedOneTimeFullChargeRestore();
        suspended = configured.lockedSuspendedSwitches();
    });
    if (oneTimeFullCharge) returnToPolicyAfterFullCharge(*oneTimeFullCharge, config);
    QuillmarUserSettings candidate = settingsFrom(config);

    // One read of the file, merged and written in the same turn of the store.
    const QuillmarUserSettingsStore::SaveResult saved =
        store->update([&](const QuillmarUserSettingsLoadResult& stored) {
            if (!stored.settings()) {
                // The stored file cannot be read: the store has moved it aside rather than lose it,
                // and the whole candidate is saved. Without this every later change would fail to
                // persist until someone repaired the file.
                suspended.keepUserChoices(candidate, std::nullopt);
                return candidate;
            }
            QuillmarUserSettings record = *stored.settings();
            record.updatedAt = candidate.updatedAt;
            record.fan = candidate.fan;
            record.battery = candidate.battery;
            record.sleep = candidate.sleep;
            // What a return to defaults switched off in memory is not the user's choice.
            suspended.keepUserChoices(record, stored.settings());
            return record;
        });

    if (saved.ok()) {
        collaborators_.eventLog.log("INFO", "User settings persisted: " + reason);
        return std::nullopt;
    }
    const auto error = saved.error.value_or(store::QuillmarUserSettingsError::persistenceFailed("unknown"));
    const std::string line = "User settings persist failed: " + reason + ", error=" + error.description();
    collaborators_.eventLog.log("ERROR", line);
    // The event log may sit on the same full or refused disk: the console always hears of it.
    collaborators_.console.log("PolicyEngine", line);
    return error;
}

std::optional<QuillmarUserSettingsLoadResult> SettingsPersistence::read() {
    QuillmarUserSettingsStore* store = currentStore();
    if (!store) return std::nullopt;
    return store->loadResult();
}

void SettingsPersistence::applyLocked(const QuillmarUserSettings& settings, PolicySnapshot& config) {
    config.fanPolicyEnabled = isCurveFanMode(settings.fan.mode);
    config.isUnifiedFanControl = settings.fan.unified;
    config.currentCurve = settings.fan.leftCurve;
    config.currentCurveRight = settings.fan.rightCurve;
    config.currentPresetName = settings.fan.presetName;
    config.smartAppPresetEnabled = settings.fan.smartAppPreset;

    config.isBatteryLimitEnabled = settings.battery.limitEnabled;
    config.targetChargeLimit = static_cast<int>(settings.battery.targetLimit);
    config.chargeProtectorEnabled = settings.battery.chargeProtectorEnabled;
    config.chargeProtectorDropPercent = kChargeProtectorDropPercent;
    config.safetyDrainEnabled = settings.battery.safetyDrainEnabled;
    config.safetyDrainTargetPercent.reset();
    if (settings.battery.safetyDrainTargetPercent) {
        config.safetyDrainTargetPercent = static_cast<int>(*settings.battery.safetyDrainTargetPercent);
    }
    config.heatProtectionEnabled = settings.battery.heatProtectionEnabled;
    config.maxBatteryTemp = settings.battery.maxBatteryTemp;

    config.systemSleepDisabledByQuillmar = settings.sleep.systemSleepDisabled;
    config.systemSleepUserIntent = settings.sleep.systemSleepDisabled;
    // The store hands out records normalised by the same function; a record built by other
    // means is brought to an offered cut-off all the same.
    config.sleepBatteryCutoffPercent = store::normalizedSleepBatteryCutoff(settings.sleep.batteryCutoffPercent);
}

void SettingsPersistence::reportLoad(const QuillmarUserSettingsLoadResult& result, const std::string& reason) {
    const std::string status(result.statusText());
    if (result.failed()) {
        collaborators_.eventLog.log("ERROR", "User settings load rejected: " + reason + ", status=" + status);
        return;
    }
    collaborators_.eventLog.log("INFO", "User settings loaded: " + reason + ", status=" + status);
}

json SettingsPersistence::reloadReply(const QuillmarUserSettingsLoadResult& result, bool applyRuntime,
                                      const std::string& reason) const {
    QuillmarUserSettingsStore* store = currentStore();
    json reply = store ? store->response(result, true) : json::object();
    reply["apply_runtime"] = applyRuntime;
    reply["reason"] = reason;
    reply["load_status"] = std::string(result.statusText());
    return reply;
}

void SettingsPersistence::describeLoadFailure(json& reply, const QuillmarUserSettingsLoadResult& result,
                                              bool applyRuntime) {
    reply["status"] = "error";
    reply["code"] = result.status() == QuillmarUserSettingsLoadResult::Status::readFailed ? "ERR_USER_SETTINGS_READ"
                                                                                          : "ERR_USER_SETTINGS_DECODE";
    reply["message"] = "user settings file could not be loaded";
    reply["runtime_restore_pending"] = applyRuntime;
}

void SettingsPersistence::describeRuntimeApply(json& reply, const RuntimeApply& outcome) {
    const bool applied = outcome.applied();
    reply["status"] = applied ? "ok" : "partial";
    reply["code"] = applied                         ? "OK"
                    : outcome.batterySafetyOverride ? "SAFE_BATTERY_OVERRIDE"
                                                    : "ERR_RUNTIME_RESTORE_PARTIAL";
    reply["runtime_restore_pending"] = !applied;
    reply["fan_applied"] = outcome.fanApplied;
    reply["battery_applied"] = outcome.batteryApplied;
    reply["battery_safety_override"] = outcome.batterySafetyOverride;
    reply["battery_apply_status"] = outcome.batteryApplyStatus;
    reply["sleep_applied"] = outcome.sleepApplied;
}

std::string SettingsPersistence::runtimeRestoreSignature(const QuillmarUserSettingsLoadResult& result,
                                                         const std::string& reason) {
    if (const auto& settings = result.settings()) {
        return reason + "|" + settings->schemaVersion + "|" + settings->updatedAt;
    }
    return reason + "|" + std::string(result.statusText());
}

RuntimeRestoreState SettingsPersistence::runtimeRestoreState() {
    return collaborators_.configured.queue().sync([&] { return restore_; });
}

void SettingsPersistence::deferRuntimeRestoreRetry(const std::string& reason, const std::string& signature,
                                                   platform::Clock::WallTime at) {
    collaborators_.configured.queue().sync([&] { deferRuntimeRestoreRetryLocked(reason, signature, at); });
}

void SettingsPersistence::clearRuntimeRestoreRetryLocked() {
    restore_ = RuntimeRestoreState{};
}

void SettingsPersistence::requestRuntimeRestoreLocked(const std::string& reason) {
    restore_ = RuntimeRestoreState{};
    restore_.pending = true;
    restore_.reason = reason;
}

void SettingsPersistence::deferRuntimeRestoreRetryLocked(const std::string& reason, const std::string& signature,
                                                         platform::Clock::WallTime at) {
    if (restore_.signature != signature || restore_.reason != reason) restore_.retryAttempt = 0;
    const int attempt = restore_.retryAttempt;
    restore_.pending = true;
    restore_.reason = reason;
    restore_.signature = signature;
    restore_.retryAttempt = attempt + 1;
    const int exponent = std::min(std::max(attempt, 0), kRestoreBackoffMaxExponent);
    const int delay = std::min(kRestoreBackoffBaseSeconds * (1 << exponent), kRestoreBackoffCapSeconds);
    restore_.nextAttemptAt = at + std::chrono::seconds(delay);
}

std::optional<std::string> SettingsPersistence::dueRuntimeRestoreReasonLocked(
    platform::Clock::WallTime at, const std::optional<std::string>& fallbackReason) const {
    if (!restore_.pending || at < restore_.nextAttemptAt) return std::nullopt;
    if (restore_.reason) return restore_.reason;
    if (fallbackReason) return fallbackReason;
    return std::string("pending runtime restore");
}

}  // namespace quillmar::policy
