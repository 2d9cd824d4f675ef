#include <algorithm>
#include <cmath>

#include "daemon/policy/PolicyEngine.h"
#include "daemon/policy/PowerPolicyState.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;
using Seconds = std::chrono::duration<double>;

constexpr int kChargeProtectorDropPercent = 5;
// Charge limits the hardware can be asked for; anything else is a client error.
constexpr int kMinChargeLimit = 1;
constexpr int kMaxChargeLimit = 100;
// The heat-protection range the settings file can hold: a value outside it would be stored
// differently from what the engine acts on.
constexpr double kMinMaxBatteryTemp = 25.0;
constexpr double kMaxMaxBatteryTemp = 60.0;
// A one-time full charge hands back to a limit in this band, whatever was asked for.
constexpr int kMinRestoreLimit = 50;
constexpr int kMaxRestoreLimit = 95;
// The automatic safety drain follows the usual 80 % limit after the level has stayed above
// it for ten minutes, so short peaks do not start a drain.
constexpr int kAutoSafetyDrainTarget = 80;
constexpr double kAutoSafetyDrainHoldSeconds = 600.0;
constexpr int kMinSafetyDrainTarget = 50;
constexpr int kMaxSafetyDrainTarget = 100;
// How long a sighting of external power keeps counting after it was unplugged: a brief
// unplug must not start a low-battery return.
constexpr double kExternalPowerGraceSeconds = 300.0;

bool isChargeLimit(int value) {
    return value >= kMinChargeLimit && value <= kMaxChargeLimit;
}

int effectiveSafetyDrainTarget(const std::optional<int>& target) {
    return std::clamp(target.value_or(kAutoSafetyDrainTarget), kMinSafetyDrainTarget, kMaxSafetyDrainTarget);
}

}  // namespace

void PolicyEngine::updateFanConfig(const std::string& mode, bool unified, const fancurve::FanCurveSettings& leftCurve,
                                   const fancurve::FanCurveSettings& rightCurve,
                                   const std::optional<std::string>& presetName, bool smartAppPreset) {
    if (isShuttingDown()) return;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        fallback_.hardwareFallbackActive = false;
        config_.fanPolicyEnabled = isCurveFanMode(mode);
        config_.isUnifiedFanControl = unified;
        config_.currentCurve = leftCurve;
        config_.currentCurveRight = rightCurve;
        config_.currentPresetName = presetName.value_or(leftCurve.name);
        config_.smartAppPresetEnabled = smartAppPreset;
        // Nothing will drive the fans any more: hand them back now rather than on the next tick.
        if (!config_.fanPolicyEnabled && !config_.smartAppPresetEnabled) {
            collaborators_.arbitrator->restoreFansToAuto("policy_restore_auto");
        }
    });
    persistUserSettings("update_fan_config");
}

void PolicyEngine::updatePrimaryFanCurve(const fancurve::FanCurveSettings& curve) {
    if (isShuttingDown()) return;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        fallback_.hardwareFallbackActive = false;
        config_.currentCurve = curve;
        config_.currentPresetName = curve.name;
    });
    persistUserSettings("update_primary_fan_curve");
}

std::optional<ConfigurationUpdateError> PolicyEngine::updateBatteryConfig(const BatteryConfigUpdate& update) {
    if (isShuttingDown()) return ConfigurationUpdateError::shuttingDown();
    // Everything is checked before anything changes, so a refused update leaves no trace.
    if (update.limit && !isChargeLimit(*update.limit)) return ConfigurationUpdateError::invalidChargeLimit();
    if (update.maxTemp && !(std::isfinite(*update.maxTemp) && *update.maxTemp >= kMinMaxBatteryTemp &&
                            *update.maxTemp <= kMaxMaxBatteryTemp)) {
        return ConfigurationUpdateError::invalidMaxBatteryTemp();
    }
    std::optional<std::optional<int>> drainTarget;
    if (update.safetyDrainTargetMode || update.safetyDrainTargetPercent) {
        const std::string mode = update.safetyDrainTargetMode.value_or("fixed");
        const auto normalized = normalizedSafetyDrainTarget(mode, update.safetyDrainTargetPercent);
        // A mode that takes a fixed target accepts 50 itself; the automatic modes take none.
        const bool fixedMode = normalizedSafetyDrainTarget(mode, kMinSafetyDrainTarget).has_value();
        // A fixed target that is not one of the offered ones must not silently turn into the
        // automatic mode.
        if (fixedMode && update.safetyDrainTargetPercent && !normalized) {
            return ConfigurationUpdateError::invalidSafetyDrainTarget();
        }
        drainTarget = normalized;
    }

    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        fallback_.hardwareFallbackActive = false;
        if (update.enabled) config_.isBatteryLimitEnabled = *update.enabled;
        if (update.limit) config_.targetChargeLimit = *update.limit;
        if (update.chargeProtector) config_.chargeProtectorEnabled = *update.chargeProtector;
        if (update.heat) config_.heatProtectionEnabled = *update.heat;
        if (update.maxTemp) config_.maxBatteryTemp = *update.maxTemp;
        if (update.safetyDrain) config_.safetyDrainEnabled = *update.safetyDrain;
        config_.chargeProtectorDropPercent = kChargeProtectorDropPercent;
        if (drainTarget) config_.safetyDrainTargetPercent = *drainTarget;
        ++config_.batteryPolicyEpoch;
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
        oneTimeFullChargeRestoreConfig_.reset();
    });
    persistUserSettings("update_battery_config");
    manageBattery(takeSnapshot());
    return std::nullopt;
}

std::optional<ConfigurationUpdateError> PolicyEngine::requestOneTimeFullCharge(std::optional<int> restoreLimit) {
    if (isShuttingDown()) return ConfigurationUpdateError::shuttingDown();
    if (restoreLimit && !isChargeLimit(*restoreLimit)) return ConfigurationUpdateError::invalidRestoreLimit();

    const auto at = now();
    int requestedLimit = 0;
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        requestedLimit = restoreLimit.value_or(config_.targetChargeLimit);
        BatteryPolicyRestoreConfig restore;
        restore.chargeProtector = config_.chargeProtectorEnabled;
        restore.heat = config_.heatProtectionEnabled;
        restore.maxTemp = config_.maxBatteryTemp;
        restore.safetyDrain = config_.safetyDrainEnabled;
        restore.safetyDrainTargetPercent = config_.safetyDrainTargetPercent;
        // A second request while one runs would otherwise record the drain as the first one
        // had switched it off, and the user's drain setting would be gone after the charge.
        if (oneTimeFullChargeRestoreConfig_) restore = *oneTimeFullChargeRestoreConfig_;
        restore.enabled = true;
        restore.limit = std::clamp(requestedLimit, kMinRestoreLimit, kMaxRestoreLimit);
        restore.drop = kChargeProtectorDropPercent;
        restore.requestedAt = at;
        oneTimeFullChargeRestoreConfig_ = restore;
        config_.isBatteryLimitEnabled = false;
        config_.safetyDrainEnabled = false;
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        safetyDrainAutoAboveTargetSince_.reset();
        isSafetyDrainActivelyBlocking_ = false;
    });
    // A failed release is retried by the battery policy, which keeps the restore record.
    if (collaborators_.disableChargeLimit) collaborators_.disableChargeLimit(true);
    if (collaborators_.eventLog) {
        collaborators_.eventLog->recordDecisionEvent(
            "battery.one_time_full_charge", "user_requested", json{{"restore_limit", requestedLimit}},
            "allow_full_charge_until_99", "active",
            "일시적 100% 완충을 시작하고, 완충 후 기존 보호 정책으로 복귀하도록 예약했습니다.");
    }
    return std::nullopt;
}

void PolicyEngine::updateSmartTargetConfig(const SmartTargetConfig& config) {
    if (isShuttingDown()) return;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        config_.smartTargetConfig = config;
    });
}

void PolicyEngine::updateSurvivalThrottlingConfig(const SurvivalThrottlingConfig& config) {
    if (isShuttingDown()) return;
    const auto at = now();
    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        config_.survivalThrottlingConfig = config;
    });
}

std::optional<BatteryPolicyRestoreConfig> PolicyEngine::oneTimeFullChargeRestoreConfig() {
    return configQueue_->sync([&] { return oneTimeFullChargeRestoreConfig_; });
}

bool PolicyEngine::shouldActivateSafetyDrain(const PolicySnapshot& config, int currentLevel,
                                             platform::Clock::WallTime at) {
    const bool enabled = config.safetyDrainEnabled;
    return configQueue_->sync([&] {
        if (config.safetyDrainTargetPercent) {
            if (enabled && currentLevel > effectiveSafetyDrainTarget(config.safetyDrainTargetPercent)) return true;
            safetyDrainAutoAboveTargetSince_.reset();
            return false;
        }
        if (enabled && currentLevel > kAutoSafetyDrainTarget) {
            if (!safetyDrainAutoAboveTargetSince_) safetyDrainAutoAboveTargetSince_ = at;
            return Seconds(at - *safetyDrainAutoAboveTargetSince_).count() >= kAutoSafetyDrainHoldSeconds;
        }
        safetyDrainAutoAboveTargetSince_.reset();
        return false;
    });
}

bool PolicyEngine::updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at) {
    if (externalPowerConnected) lastExternalPowerSeenAt_ = at;
    if (!lastExternalPowerSeenAt_) return false;
    const double elapsed = Seconds(at - *lastExternalPowerSeenAt_).count();
    return elapsed >= 0 && elapsed <= kExternalPowerGraceSeconds;
}

json PolicyEngine::powerPolicyState() {
    const auto at = now();
    PolicySnapshot config;
    std::optional<BatteryPolicyRestoreConfig> oneTimeFullCharge;
    std::optional<platform::Clock::WallTime> lastExternalPowerSeenAt;
    std::optional<platform::Clock::WallTime> autoAboveTargetSince;
    PowerPolicyState state;
    configQueue_->sync([&] {
        config = config_;
        oneTimeFullCharge = oneTimeFullChargeRestoreConfig_;
        state.hardwareFallbackActive = fallback_.hardwareFallbackActive;
        state.lowBatteryVanillaActive = lowBatteryVanillaActive_;
        state.persistedRuntimeRestorePending = persistedRuntimeRestore_.pending;
        lastExternalPowerSeenAt = lastExternalPowerSeenAt_;
        state.safetyDrainActive = isSafetyDrainActivelyBlocking_;
        autoAboveTargetSince = safetyDrainAutoAboveTargetSince_;
        state.chargeProtectorArmed = chargeProtectorArmedAtTarget_;
        state.chargeProtectorDropping = isChargeProtectorDropping_;
    });
    state.appLeaseActive = hasValidAppLease();

    const auto power =
        collaborators_.readPowerSource ? collaborators_.readPowerSource() : hardware::BackendPowerSourceInfo{};
    state.batteryPercent = collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    state.batteryPresent = collaborators_.hasBattery && collaborators_.hasBattery();
    if (collaborators_.chargeApplyState) state.lastChargeApply = collaborators_.chargeApplyState().second;
    if (!state.lastChargeApply.is_object()) state.lastChargeApply = json::object();

    // Unlike the tick, the report does not guess: with neither a known state nor a known
    // adapter it says it does not know.
    if (power.powerSourceState == "AC Power") {
        state.externalPowerConnected = true;
    } else if (power.powerSourceState == "Battery Power") {
        state.externalPowerConnected = false;
    } else if (power.adapterWatts) {
        state.externalPowerConnected = *power.adapterWatts > 0;
    }
    if (lastExternalPowerSeenAt) {
        const double elapsed = Seconds(at - *lastExternalPowerSeenAt).count();
        state.externalPowerGraceActive = elapsed >= 0 && elapsed <= kExternalPowerGraceSeconds;
        state.externalPowerGraceSecondsRemaining = static_cast<int>(
            std::clamp(std::ceil(kExternalPowerGraceSeconds - elapsed), 0.0, kExternalPowerGraceSeconds));
    }

    state.chargeLimitEnabled = config.isBatteryLimitEnabled;
    state.targetChargeLimit = config.targetChargeLimit;
    state.chargeProtectorEnabled = config.chargeProtectorEnabled;
    state.chargeProtectorDropPercent = config.chargeProtectorDropPercent;
    state.safetyDrainEnabled = config.safetyDrainEnabled;
    state.safetyDrainTargetMode = config.safetyDrainTargetPercent ? "fixed" : "charge_limit";
    state.safetyDrainTargetPercent = config.safetyDrainTargetPercent;
    state.safetyDrainEffectiveTargetPercent = effectiveSafetyDrainTarget(config.safetyDrainTargetPercent);
    if (!config.safetyDrainTargetPercent && config.safetyDrainEnabled && state.batteryPercent &&
        *state.batteryPercent > kAutoSafetyDrainTarget && autoAboveTargetSince) {
        const double elapsed = Seconds(at - *autoAboveTargetSince).count();
        state.safetyDrainAutoWaitSeconds =
            static_cast<int>(std::max(0.0, std::ceil(kAutoSafetyDrainHoldSeconds - elapsed)));
    }
    state.heatProtectionEnabled = config.heatProtectionEnabled;
    state.maxBatteryTemp = config.maxBatteryTemp;
    // An unknown level is reported as null above; the state text then reads as if empty,
    // which never claims "at target".
    state.powerOnlyState = powerOnlyState(config, state.batteryPercent.value_or(0), oneTimeFullCharge.has_value());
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

}  // namespace quillmar::policy
