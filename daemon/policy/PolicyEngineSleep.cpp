/*
 * Turns a request to prevent or allow system sleep into what the battery level permits, and
 * applies it. Power and battery readings plus the low-battery latch decide the effective value,
 * while the user's wish is kept apart from it in config_. The wish is saved before the hardware
 * call, and the state in force is recorded after it. The latch is shared with the restore code, so
 * a hold that began there also limits requests made here.
 */
#include "daemon/policy/PolicyEngine.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

std::string text(bool value) {
    return value ? "true" : "false";
}

}  // namespace

PolicyEngine::SleepRuntimeApplyOutcome PolicyEngine::updateSystemSleepDisabled(bool enabled,
                                                                               std::optional<int> batteryCutoffPercent,
                                                                               bool persistUserIntent) {
    // During shutdown the hardware, config_ and the file are left alone; the reply gives the state
    // as it stands with applied = false.
    if (isShuttingDown()) {
        return configQueue_->sync([&] {
            return SleepRuntimeApplyOutcome{false, enabled, config_.systemSleepDisabledByQuillmar,
                                            lowBatteryVanillaActive_};
        });
    }
    const auto at = now();
    const std::optional<int> normalizedCutoff =
        batteryCutoffPercent ? std::optional<int>(normalizedSleepBatteryCutoff(*batteryCutoffPercent)) : std::nullopt;
    const std::optional<int> reading =
        collaborators_.batteryPercentage ? collaborators_.batteryPercentage() : std::nullopt;
    const bool batteryKnown = reading.has_value();
    const int battery = reading.value_or(0);
    const int cutoff =
        normalizedCutoff ? *normalizedCutoff : configQueue_->sync([&] { return config_.sleepBatteryCutoffPercent; });

    const auto power =
        collaborators_.readPowerSource ? collaborators_.readPowerSource() : hardware::BackendPowerSourceInfo{};
    const bool external = externalPowerConnected(power);
    const bool grace = configQueue_->sync([&] { return updateExternalPowerGrace(external, at); });
    const bool latched = configQueue_->sync([&] { return lowBatteryVanillaActive_; });

    // The two-point band around the cut-off is the hysteresis. An unknown level counts as
    // neither above nor below it, so it keeps the latch as it is.
    bool effective = enabled;
    bool newLatch = latched;
    // With a cut-off of 20, enabling works from 22 up and is refused at 18 or less; from 19 to 21
    // the latch decides. External-power grace overrides the level.
    if (grace || (batteryKnown && battery > cutoff + 1)) {
        // A request to allow sleep leaves the latch as it was; it takes an enable that is
        // permitted again to release it.
        if (enabled) newLatch = false;
    } else if (latched) {
        effective = false;
    } else if (batteryKnown && battery < cutoff - 1) {
        effective = false;
        // The latch records a refused enable; a request to allow sleep has nothing to hold back.
        newLatch = enabled;
    }

    configQueue_->sync([&] {
        lastAppHeartbeat_ = at;
        if (normalizedCutoff) config_.sleepBatteryCutoffPercent = *normalizedCutoff;
        if (persistUserIntent) config_.systemSleepUserIntent = enabled;
    });
    // Saved before the hardware call, so the wish survives a failure there. A runtime reconcile
    // passes false and changes neither the wish nor the file.
    if (persistUserIntent) persistUserSettings("update_sleep_config");

    const bool applied = collaborators_.setSystemSleepDisabled && collaborators_.setSystemSleepDisabled(effective);
    bool inForce = effective;
    if (!applied) {
        // After a failed call the flag follows what the system reports; with no reading, sleep
        // prevention is taken to be off.
        const auto readback =
            collaborators_.readSystemSleepDisabled ? collaborators_.readSystemSleepDisabled() : std::nullopt;
        inForce = readback.value_or(false);
    }
    const bool latchAfter = configQueue_->sync([&] {
        config_.systemSleepDisabledByQuillmar = inForce;
        // The latch moves only with a successful change, so a failed enable does not release the
        // protection.
        if (applied) lowBatteryVanillaActive_ = newLatch;
        return lowBatteryVanillaActive_;
    });

    const std::string batteryText = batteryKnown ? std::to_string(battery) : "unknown";
    if (collaborators_.eventLog) {
        collaborators_.eventLog->log(applied ? "INFO" : "ERROR",
                                     "System sleep disabled set to " + text(effective) +
                                         ": requested=" + text(enabled) + ", battery=" + batteryText +
                                         ", cutoff=" + std::to_string(cutoff) + ", power_grace=" + text(grace) +
                                         ", persist_user_intent=" + text(persistUserIntent) + ", ok=" + text(applied));
        std::string trigger;
        if (effective) {
            trigger = "user_enabled";
        } else if (enabled) {
            trigger = "low_battery_cutoff";
        } else {
            trigger = "user_disabled";
        }
        // The user_ prefix is replaced, giving runtime_reconcile_enabled, while the low-battery
        // trigger keeps its full name: runtime_reconcile_low_battery_cutoff.
        if (!persistUserIntent)
            trigger = "runtime_reconcile_" + (trigger == "user_enabled"    ? std::string("enabled")
                                              : trigger == "user_disabled" ? std::string("disabled")
                                                                           : trigger);
        collaborators_.eventLog->recordDecisionEvent(
            "sleep.prevent_system_sleep", trigger,
            json{{"enabled", enabled},
                 {"requested_enabled", enabled},
                 {"effective_enabled", effective},
                 {"persist_user_intent", persistUserIntent},
                 {"battery_percent", batteryKnown ? json(battery) : json(nullptr)},
                 {"battery_cutoff_percent", cutoff}},
            effective ? "disable_system_sleep" : "restore_system_sleep", applied ? "success" : "error",
            effective ? "시스템 잠자기 방지를 적용했습니다." : "시스템 잠자기 방지를 해제했습니다.");
    }
    return {applied, enabled, inForce, latchAfter};
}

}  // namespace quillmar::policy
