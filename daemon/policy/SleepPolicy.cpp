/*
 * Decides whether a request to prevent system sleep may take effect at the current battery level,
 * writes the flag and reports the result. An update gathers level, cut-off, grace and latch, lets
 * decide weigh them, stores the user's wish, and then writes the flag and notes what is in force.
 * State shared with other code is read and changed in short turns on the configuration queue,
 * while the power reads, the save and the flag write are called outside those turns. The latch
 * carries a low-battery hold from one update to the next.
 */
#include "daemon/policy/SleepPolicy.h"

#include <chrono>
#include <utility>

#include "daemon/policy/AppLease.h"
#include "daemon/policy/ConfiguredPolicy.h"
#include "daemon/policy/PolicyEventLog.h"
#include "daemon/policy/PowerReadings.h"
#include "daemon/policy/SettingsPersistence.h"
#include "daemon/policy/SleepControl.h"
#include "daemon/store/SleepBatteryCutoff.h"

namespace quillmar::policy {
namespace {

using nlohmann::json;

std::string text(bool value) {
    return value ? "true" : "false";
}

// Names the cause for the event log. A request that is enabled but not effective can only have
// been held back by the battery, so that pair maps to a cut-off trigger.
std::string trigger(const SleepPreventionUpdate& update, bool effective) {
    if (update.persistUserIntent) {
        if (effective) return "user_enabled";
        return update.enabled ? "low_battery_cutoff" : "user_disabled";
    }
    if (effective) return "runtime_reconcile_enabled";
    return update.enabled ? "runtime_reconcile_low_battery_cutoff" : "runtime_reconcile_disabled";
}

}  // namespace

SleepPolicy::SleepPolicy(Collaborators collaborators) : collaborators_(collaborators) {}

bool SleepPolicy::updateExternalPowerGraceLocked(bool externalPowerConnected, platform::Clock::WallTime at) {
    if (externalPowerConnected) lastExternalPowerSeenAt_ = at;
    // Without any sighting of external power there is no grace.
    if (!lastExternalPowerSeenAt_) return false;
    const double elapsed = std::chrono::duration<double>(at - *lastExternalPowerSeenAt_).count();
    // The times are wall-clock times, so a clock set back can make the difference negative, and
    // that counts as no grace. A sighting 300 s ago still counts, one 301 s ago does not.
    return elapsed >= 0 && elapsed <= kExternalPowerGraceSeconds;
}

bool SleepPolicy::updateExternalPowerGrace(bool externalPowerConnected, platform::Clock::WallTime at) {
    return collaborators_.configured.queue().sync(
        [&] { return updateExternalPowerGraceLocked(externalPowerConnected, at); });
}

SleepRuntimeApplyOutcome SleepPolicy::refused(const SleepPreventionUpdate& update) {
    auto& configured = collaborators_.configured;
    // Both values are read in one turn on the queue, so they describe the same moment.
    return configured.queue().sync([&] {
        return SleepRuntimeApplyOutcome{false, update.enabled, configured.lockedConfig().systemSleepDisabledByQuillmar,
                                        lowBatteryVanillaActive_};
    });
}

// The two-point band around the cut-off is the hysteresis. An unknown level counts as neither
// above nor below it, so it keeps the latch as it is.
SleepPolicy::Band SleepPolicy::decide(bool requested, bool grace, std::optional<int> level, int cutoff, bool latched) {
    // With a cut-off of 30, a level of 32 or more lets the request through, 28 or less holds it
    // back, and 29 to 31 follows the latch. Only a request to enable clears the latch here; a
    // request to disable leaves it as it was.
    if (grace || (level && *level > cutoff + 1)) return {requested, requested ? false : latched};
    // This comes before the low-level test so that a hold set at 28 still refuses at 31, or while
    // the level is unknown.
    if (latched) return {false, latched};
    // The latch takes the value of the request: turning prevention off at a low level holds
    // nothing back, so it sets no latch.
    if (level && *level < cutoff - 1) return {false, requested};
    return {requested, latched};
}

SleepRuntimeApplyOutcome SleepPolicy::update(const SleepPreventionUpdate& update) {
    auto& configured = collaborators_.configured;
    auto& queue = configured.queue();
    const auto at = collaborators_.clock.now();
    const std::optional<int> normalizedCutoff =
        update.batteryCutoffPercent
            ? std::optional<int>(store::normalizedSleepBatteryCutoff(*update.batteryCutoffPercent))
            : std::nullopt;
    const std::optional<int> level = collaborators_.power.batteryPercentage();
    // A cut-off sent with the update already governs this decision, although it is stored only
    // further down.
    const int cutoff = normalizedCutoff
                           ? *normalizedCutoff
                           : queue.sync([&] { return configured.lockedConfig().sleepBatteryCutoffPercent; });

    const bool external = PowerReadings::externalPowerConnected(collaborators_.power.powerSource());
    // While external power is connected this also renews the sighting, so the grace period counts
    // from the last update or check that saw it.
    const bool grace = queue.sync([&] { return updateExternalPowerGraceLocked(external, at); });
    const bool latched = queue.sync([&] { return lowBatteryVanillaActive_; });
    const Band band = decide(update.enabled, grace, level, cutoff, latched);

    std::optional<std::string> notSaved;
    {
        // The turn lasts through the change in memory and its save, and the block ends it before
        // the sleep flag is written.
        const auto turn = collaborators_.persistence.changeTurn();
        queue.sync([&] {
            collaborators_.lease.renewLocked();
            if (normalizedCutoff) configured.lockedConfig().sleepBatteryCutoffPercent = *normalizedCutoff;
            // The wish itself is stored, not the decision, so a low-battery hold does not
            // overwrite what the user asked for.
            if (update.persistUserIntent) configured.lockedConfig().systemSleepUserIntent = update.enabled;
        });
        if (update.persistUserIntent) {
            // A failed save does not stop the change; its description travels back in the outcome.
            if (const auto error = collaborators_.persistence.persist("update_sleep_config"))
                notSaved = error->description();
        }
    }

    // Read before the stored value is replaced below, because the release rule needs to know
    // whether sleep was held before this write.
    const bool heldBefore = queue.sync([&] { return configured.lockedConfig().systemSleepDisabledByQuillmar; });
    bool applied = collaborators_.sleep.setSystemSleepDisabled(band.effective);
    const std::optional<bool> readback =
        applied ? std::optional<bool>(band.effective) : collaborators_.sleep.readSystemSleepDisabled();
    // Said once, not as a failure every time.
    const bool unreachable = !applied && !band.effective && releaseLeavesNothingHeld(applied, heldBefore, readback);
    // Counting this as applied lets the latch be updated and the caller see success, since nothing
    // was held.
    if (unreachable) applied = true;
    // The exchange returns the earlier value, so only the first unreachable result is news. The
    // next write that succeeds resets the flag, and a later loss of access is then logged again.
    const bool unreachableIsNews =
        unreachable && !queue.sync([&] { return std::exchange(sleepUnreachableNoted_, true); });
    if (!unreachable && applied) queue.sync([&] { sleepUnreachableNoted_ = false; });
    // A failed write leaves in force whatever the read-back shows.
    const bool inForce = applied ? band.effective : readback.value_or(false);
    // After a failed write the latch stays as it was, so the next update decides from the same
    // hold. If the read-back is missing too, prevention is recorded as not in force.
    const bool latchAfter = queue.sync([&] {
        configured.lockedConfig().systemSleepDisabledByQuillmar = inForce;
        if (applied) lowBatteryVanillaActive_ = band.latch;
        return lowBatteryVanillaActive_;
    });

    if (unreachableIsNews) {
        collaborators_.eventLog.log("INFO", "System sleep setting unreachable; nothing held, nothing to release");
        collaborators_.eventLog.recordDecisionEvent("sleep.setting_unreachable", trigger(update, false),
                                                    json{{"requested_enabled", update.enabled}}, "sleep_unreachable",
                                                    "unavailable", "시스템 잠자기 설정에 접근할 수 없습니다.");
    }
    if (!unreachable) report(update, band.effective, applied, level, cutoff, grace);
    return {applied, update.enabled, inForce, latchAfter, notSaved};
}

void SleepPolicy::report(const SleepPreventionUpdate& update, bool effective, bool applied, std::optional<int> level,
                         int cutoff, bool grace) {
    // An unknown level is written as "unknown" in the text log and as null in the event.
    const std::string levelText = level ? std::to_string(*level) : "unknown";
    collaborators_.eventLog.log(
        applied ? "INFO" : "ERROR",
        "System sleep disabled set to " + text(effective) + ": requested=" + text(update.enabled) +
            ", battery=" + levelText + ", cutoff=" + std::to_string(cutoff) + ", power_grace=" + text(grace) +
            ", persist_user_intent=" + text(update.persistUserIntent) + ", ok=" + text(applied));
    collaborators_.eventLog.recordDecisionEvent(
        "sleep.prevent_system_sleep", trigger(update, effective),
        json{{"enabled", update.enabled},
             {"requested_enabled", update.enabled},
             {"effective_enabled", effective},
             {"persist_user_intent", update.persistUserIntent},
             {"battery_percent", level ? json(*level) : json(nullptr)},
             {"battery_cutoff_percent", cutoff}},
        effective ? "disable_system_sleep" : "restore_system_sleep", applied ? "success" : "error",
        effective ? "시스템 잠자기 방지를 적용했습니다." : "시스템 잠자기 방지를 해제했습니다.");
}

}  // namespace quillmar::policy
