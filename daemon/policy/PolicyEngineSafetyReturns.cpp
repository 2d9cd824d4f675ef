/*
 * Hands the hardware back to automatic control when the battery is low, when an interlock rule
 * demands it, or when the policy has to be abandoned, and normalizes two battery settings. The
 * configuration, fallback flags and low-battery latch are read and changed in blocks run on the
 * config queue, while the hardware restores are called outside those blocks. The low-battery path
 * confirms its restore by readback before it latches, so an unconfirmed one is tried again. The
 * interlock path gathers one context, gets at most one decision and acts on it.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "daemon/policy/DeadManSwitch.h"
#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

// Kept in ascending order: the search below starts from the first entry and replaces it only for a
// strictly closer one, which is what sends ties downwards.
constexpr int kSleepBatteryCutoffOptions[] = {20, 30, 40, 50, 60, 70, 80};
constexpr int kSafetyDrainFixedTargets[] = {50, 60, 70, 80};

}  // namespace

// Uses a latch with a gap around the cutoff so that a level hovering there does not flip it. With
// a cutoff of 30, the restore starts at 28 or below and recovery needs 32 or above; 29 to 31 leave
// things as they are. Returns true while the latch holds, on a tick that attempts the restore, and
// on a recovered tick that finds the latch set. Without a battery it returns false and leaves the
// latch alone.
bool PolicyEngine::enforceLowBatteryVanillaIfNeeded(const PolicySnapshot& config, bool externalPowerConnected,
                                                    platform::Clock::WallTime at) {
    if (!collaborators_.hasBattery || !collaborators_.hasBattery()) return false;
    const std::optional<int> reading =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    const bool levelKnown = reading.has_value();
    // The 0 only fills the gap for an unknown level. Comparisons with it are guarded by
    // levelKnown, since 0 would otherwise look like an empty battery.
    const int level = reading.value_or(0);
    const int cutoff = config.sleepBatteryCutoffPercent;
    // Runs before the early returns below, so the grace tracking is updated even on ticks where
    // the latch is clear. An active grace counts as recovery whatever the level is.
    const bool grace = configQueue_->sync([&] { return updateExternalPowerGrace(externalPowerConnected, at); });
    const bool latched = configQueue_->sync([&] { return lowBatteryVanillaActive_; });

    // An unknown level is neither low nor recovered: the latch holds, nothing new starts.
    const bool recovered = grace || (levelKnown && level > cutoff + 1);
    if (!recovered) {
        if (latched) return true;
        if (!levelKnown || level >= cutoff - 1) return false;
        const std::string reason = "critical low battery " + std::to_string(level) + "% < sleep cutoff " +
                                   std::to_string(cutoff) + "% policy tick";
        const bool verified = resetToVanilla(reason, true, false);
        // Asks again after the reset: if the battery is no longer present, there is no charge
        // state left to confirm.
        const bool stillHasBattery = collaborators_.hasBattery();
        const bool chargeVanilla = !stillHasBattery || (collaborators_.chargeVanillaReadbackIsVerified &&
                                                        collaborators_.chargeVanillaReadbackIsVerified());
        const auto sleepDisabled =
            collaborators_.readSystemSleepDisabled ? collaborators_.readSystemSleepDisabled() : std::nullopt;
        // The latch needs every confirmation: the reset's own result, the charge readback,
        // automatic fans, and a sleep readback that is present and false. A missing sleep reader
        // counts as unconfirmed.
        const bool held = verified && chargeVanilla && collaborators_.arbitrator->fansAreAutomatic() &&
                          sleepDisabled.has_value() && !*sleepDisabled;
        // When something is unconfirmed the latch stays clear, so the next tick that is still low
        // runs the whole reset again instead of returning early. The fallback flag and reason
        // record the pending state meanwhile.
        configQueue_->sync([&] {
            lowBatteryVanillaActive_ = held;
            if (!held) {
                fallback_.hardwareFallbackActive = true;
                fallback_.hardwareFallbackReason = reason + "; vanilla readback pending retry";
            }
        });
        return true;
    }

    if (!latched) return false;
    // Settings are reloaded only for an app that still holds a valid lease; without one the method
    // still returns true but reloads nothing.
    if (hasValidAppLease()) {
        reloadPersistedUserSettings(true, externalPowerConnected
                                              ? "external power restored low-battery user settings"
                                              : "battery recovery or external-power grace restored user settings");
    }
    return true;
}

// Builds the context from the arguments and whichever callbacks are set, then carries out the
// decision. Only safeFallback and scram return true, after a full reset; the other actions return
// false even when they changed the hardware, so false does not mean that nothing happened.
bool PolicyEngine::applyInterlockIfNeeded(double cpuTemp, const std::vector<hardware::SensorReading>& readings,
                                          bool sensorFallbackActive, const hardware::MemoryPressureSnapshot& /*memory*/,
                                          const PolicySnapshot& config, bool externalPowerConnected) {
    const auto batteryTemp = batteryTemperature(readings);
    const std::optional<int> level =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;

    InterlockContext context;
    context.timestamp = collaborators_.clock->nowUnixSeconds();
    context.cpuTemp = cpuTemp;
    context.batteryTemp = batteryTemp;
    if (collaborators_.readFanRPM) {
        // The faster of fans 0 and 1 stands for the machine, so one stopped fan is hidden while
        // the other turns.
        context.fanRPM = std::max(collaborators_.readFanRPM(0), collaborators_.readFanRPM(1));
    }
    context.fanTargetRPM = collaborators_.currentFanTargetRPM ? collaborators_.currentFanTargetRPM() : 0;
    context.chargeState = config.isBatteryLimitEnabled ? "managed" : "unmanaged";
    context.isClamshellClosed = false;
    // Real adapter state rather than the charge-limit switch, so the rules that depend on the
    // power source can see it.
    context.externalPowerConnected = externalPowerConnected;
    context.isOnBattery = !externalPowerConnected;
    // An unknown level is not reported as a low one; the only rule that reads it releases the
    // charge limit on a low level.
    context.batteryPercent = level.value_or(100);
    // Both a missing callback and an unreadable current become 0.0, so the rules cannot tell
    // either from a true zero.
    context.batteryAmperage =
        collaborators_.readBatteryAmperage ? collaborators_.readBatteryAmperage().value_or(0.0) : 0.0;
    context.sleepAssertionOrphaned = false;
    context.xpcRequestsPerSecond =
        collaborators_.currentRequestsPerSecond ? collaborators_.currentRequestsPerSecond() : 0;
    context.daemonMemoryMB =
        collaborators_.readDaemonMemoryMB ? collaborators_.readDaemonMemoryMB().value_or(0.0) : 0.0;
    // Derived from the local model's state, not measured: 90 while it is inferencing and 0 in any
    // other state.
    context.cpuLoadPercent = runtime_.currentLLMState == shared::LLMState::inferencing ? 90.0 : 0.0;
    context.sensorFallbackActive = sensorFallbackActive;

    const InterlockEngine& interlocks =
        collaborators_.interlocks ? *collaborators_.interlocks : InterlockEngine::shared();
    const auto decision = interlocks.evaluate(context);
    if (!decision || decision->action == InterlockAction::none) return false;

    const std::string action = rawValue(decision->action);
    // Recorded before the action runs, so "engaged" marks the decision and not a confirmed
    // hardware change. An unknown battery temperature is logged as 0.0.
    if (collaborators_.eventLog) {
        collaborators_.eventLog->recordDecisionEvent("interlock." + decision->id, "policy_tick",
                                                     json{{"cpu_temp", cpuTemp},
                                                          {"battery_temp", batteryTemp.value_or(0.0)},
                                                          {"action", action},
                                                          {"severity", decision->severity}},
                                                     action, "engaged", decision->summary);
    }

    switch (decision->action) {
        case InterlockAction::restoreFanAuto:
        case InterlockAction::fanBlindMode:
            restoreFansToAuto();
            break;
        case InterlockAction::fanMax: {
            // Manual targets need a validated fan count; without one the fans go back to
            // automatic.
            const auto count = validatedManualFanCount();
            if (!count) {
                restoreFansToAuto();
                break;
            }
            // Maps the duty linearly onto 1200 to 6000 RPM. The default of 50 gives 1200 + 0.5 *
            // 4800 = 3600, 1 gives 1248, and anything above 100 is clamped to 6000.
            const double duty = decision->fanPercent.value_or(50.0);
            // A duty of 0 or less (or none that compares) asks for automatic fans.
            const int rpm = !(duty > 0) ? 0 : static_cast<int>(1200 + std::clamp(duty, 1.0, 100.0) / 100.0 * 4800);
            collaborators_.arbitrator->applyFanTargets("interlock." + decision->id + ".fan", decision->summary,
                                                       decision->summary, json{{"percent", duty}},
                                                       fanTargets(*count, rpm));
            break;
        }
        case InterlockAction::chargeBlock:
            // Marks the tick even when no limit callback is set, so the flag means that an
            // interlock chose a battery action, not that the limiter accepted it.
            runtime_.interlockBatteryActionThisTick = true;
            if (collaborators_.enableChargeLimit) {
                collaborators_.enableChargeLimit(static_cast<int>(decision->chargeLimit.value_or(50)), false, false,
                                                 false);
            }
            break;
        case InterlockAction::chargeAllow:
            runtime_.interlockBatteryActionThisTick = true;
            // Forces the release only at 10 percent or below. An unknown level was entered as 100
            // above, so it never forces.
            if (collaborators_.disableChargeLimit) collaborators_.disableChargeLimit(context.batteryPercent <= 10);
            break;
        case InterlockAction::rejectRequest:
        case InterlockAction::none:
            break;
        case InterlockAction::safeFallback:
        case InterlockAction::scram:
            resetToVanilla("interlock " + decision->id, false, false);
            return true;
        case InterlockAction::releaseSleepAssertion:
            updateSystemSleepDisabled(false, std::nullopt, true);
            break;
    }
    return false;
}

// Does nothing when no policy feature, override or sleep change of ours is active and the fan
// policy was off last time. Otherwise it sets the fallback state first and restores the hardware
// afterwards.
void PolicyEngine::resetToVanillaIfNeeded(const std::string& reason) {
    const bool needed = configQueue_->sync([&] {
        // An active fallback means the configuration gives no reason to restore again; the last
        // fan policy flag, checked outside this block, can still cause one.
        if (fallback_.hardwareFallbackActive) return false;
        if (config_.fanPolicyEnabled || config_.smartAppPresetEnabled || config_.isBatteryLimitEnabled ||
            config_.safetyDrainEnabled || isChargeProtectorDropping_ || directFanOverrideActive_) {
            return true;
        }
        return config_.systemSleepDisabledByQuillmar;
    });
    if (!needed && !runtime_.lastFanPolicyEnabled) return;

    if (collaborators_.deadManSwitch) collaborators_.deadManSwitch->willEnterSafeFallback(reason);
    // The flags change in one block, so other work on the config queue never sees the fallback
    // active beside a leftover charge-protector drop or fan override.
    configQueue_->sync([&] {
        fallback_.hardwareFallbackActive = true;
        fallback_.hardwareFallbackReason = reason;
        requestPersistedRuntimeRestoreLocked(reason);
        isChargeProtectorDropping_ = false;
        chargeProtectorArmedAtTarget_ = false;
        chargeProtectorDropStartedAt_.reset();
        oneTimeFullChargeRestoreConfig_.reset();
        directFanOverrideActive_ = false;
    });
    performVanillaHardwareRestore(
        reason, "앱 lease가 끊겨 하드웨어는 macOS 디폴트로 복귀했지만 사용자 설정 파일은 보존했습니다.", true, false);
}

// Picks the nearest allowed cutoff: 33 and 35 give 30, 36 gives 40, and values outside the range
// land on its ends, so 5 gives 20 and 200 gives 80. The subtraction is done in long long because
// an extreme int would overflow.
int PolicyEngine::normalizedSleepBatteryCutoff(int value) {
    int best = kSleepBatteryCutoffOptions[0];
    for (const int option : kSleepBatteryCutoffOptions) {
        // Halfway values go to the lower neighbour.
        if (std::llabs(static_cast<long long>(value) - option) < std::llabs(static_cast<long long>(value) - best)) {
            best = option;
        }
    }
    return best;
}

// An empty result means there is no fixed target: the mode follows the charge limit, the percent
// is missing, or it rounds to an unlisted value. Any other mode text is accepted, and the percent
// alone decides.
std::optional<int> PolicyEngine::normalizedSafetyDrainTarget(const std::string& mode, std::optional<int> percent) {
    auto begin = mode.begin();
    auto end = mode.end();
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end != begin && std::isspace(static_cast<unsigned char>(*(end - 1)))) --end;
    std::string m(begin, end);
    // Trimming and lowercasing let " Auto " match "auto". Characters pass through unsigned char
    // because the cctype functions are undefined for negative values.
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    if (m == "auto" || m == "charge_limit" || m == "follow_charge_limit") return std::nullopt;
    if (!percent) return std::nullopt;
    // Rounds to the nearest ten with halves going up: 45 gives 50 and 84 gives 80, while 44 gives
    // 40 and 85 gives 90, which are not in the list and so yield no target.
    const long long rounded = std::llround(static_cast<double>(*percent) / 10.0) * 10;
    for (const int target : kSafetyDrainFixedTargets) {
        if (rounded == target) return target;
    }
    return std::nullopt;
}

}  // namespace quillmar::policy
