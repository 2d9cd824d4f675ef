// Turning the user's sleep intents, the battery and the hardware into runtime state: the
// daemon disables system sleep, and only once it has confirmed that exact configuration does
// the app switch its own keep-awake runtime on.
#include <algorithm>
#include <chrono>

#include "Quillmar/ControlCore/LogFormatting.h"
#include "Quillmar/ControlCore/ThermalManager.h"

namespace quillmar::controlcore {
namespace {

using LogFormatting::flag;
using std::chrono::seconds;

// External power seen this recently still counts as connected.
constexpr auto kExternalPowerGrace = seconds(300);
// Failed sends of one configuration wait 1, 2, 4, 8, 16, then 30 seconds.
constexpr int kMaxRetryAttempt = 30;
constexpr auto kMaxRetryInterval = seconds(30);
constexpr auto kReconcileDebounce = std::chrono::milliseconds(100);

}  // namespace

// Serves as the key by which configurations are compared, whether in flight, confirmed or waiting
// for a retry. Because the cutoff is part of it, changing only the cutoff makes a new
// configuration.
std::string ThermalManager::sleepConfigurationSignature(bool sleepDisabled, std::int64_t cutoff) {
    return std::string(flag(sleepDisabled)) + "|" + std::to_string(cutoff);
}

// Keeps a band around the cutoff so that a charge hovering there does not flip the answer. The
// flag is both input and result, so it must persist between calls. With a cutoff of 20 it sets at
// 18 or less, clears at 22 or more and keeps its value from 19 to 21. Recent external power clears
// it at any charge.
bool ThermalManager::lowBatteryAllows(bool recentExternalPower, std::optional<std::int64_t> batteryPercent,
                                      std::int64_t cutoff, bool& lowBatteryFlag) {
    if (recentExternalPower) {
        lowBatteryFlag = false;
    } else if (!batteryPercent) {
        lowBatteryFlag = true;  // an unknown charge is treated as a low one
    } else if (*batteryPercent > cutoff + 1) {
        lowBatteryFlag = false;
    } else if (!lowBatteryFlag) {
        lowBatteryFlag = *batteryPercent < cutoff - 1;
    }
    return !lowBatteryFlag;
}

// Runs the pass directly when already on the main queue, so a caller there sees the updated state
// on return. From elsewhere it is posted, because the pass changes shared state without a lock.
void ThermalManager::reconcileSleepRuntime(const std::string& reason) {
    if (env_.mainQueue.isCurrent()) {
        reconcileSleepRuntimeOnMain(reason);
        return;
    }
    env_.mainQueue.async([weak = weak(), reason] {
        withManager(weak, [&](ThermalManager& self) { self.reconcileSleepRuntimeOnMain(reason); });
    });
}

// Makes one full pass from inputs to runtime state and is meant to be repeated: monitoring ticks,
// setting changes and daemon answers all lead here. Only what is already confirmed gets switched
// on, so enabling normally takes two passes, one that sends the configuration and one started by
// the answer.
void ThermalManager::reconcileSleepRuntimeOnMain(const std::string& reason) {
    if (isRuntimeShuttingDown_) return;
    auto& runtime = env_.keepAwake;

    const bool externalDisplay =
        runtime.hasRealExternalDisplay(runtime.virtualDisplayIDs(), runtime.hasVirtualDisplay());

    const Duration nowUptime = uptime();
    if (env_.power.externalPowerConnected() == true) lastExternalPowerSeenAt_ = nowUptime;
    // Power last seen at uptime 1000 s still counts at 1300 s but not at 1301 s. The first
    // comparison keeps a later timestamp from giving a negative difference, which would pass the
    // grace test.
    const bool recentExternalPower = lastExternalPowerSeenAt_ && nowUptime >= *lastExternalPowerSeenAt_ &&
                                     nowUptime - *lastExternalPowerSeenAt_ <= kExternalPowerGrace;

    auto battery = env_.power.currentBatteryPercent();
    // The second source is asked only when the first has no figure. If both have none, the charge
    // counts as low unless external power was seen recently.
    if (!battery) battery = env_.power.pmsetBatteryPercent();

    const bool sleepAllowed =
        lowBatteryAllows(recentExternalPower, battery, sleepBatteryCutoffPercent, sleepLowBatteryVanillaActive_);
    // Each feature has its own cutoff and its own flag, so one can be refused at a charge where
    // the other still runs.
    const bool clamshellAllowed = lowBatteryAllows(recentExternalPower, battery, virtualClamshellBatteryCutoffPercent,
                                                   virtualClamshellLowBatteryVanillaActive_);

    const bool virtualClamshellTarget = !externalDisplay && env_.capabilities.profile.value().supportsClamshell &&
                                        userIntendedVirtualDisplayEnabled_ && clamshellAllowed;
    const bool sleepPreventionTarget = userIntendedDarkKeepAliveEnabled && sleepAllowed;
    const bool safetyLockTarget = virtualClamshellTarget && userIntendedLockOnLidOpenEnabled_;

    updateAppNapSuppression(appNapSuppressionEnabled);

    // Display keep-alive alone is enough to ask for disabled system sleep, yet it does not count
    // towards keepAwake below.
    const bool sleepDisableWanted = sleepPreventionTarget || virtualClamshellTarget || displayKeepAliveEnabled;
    const std::string signature = sleepConfigurationSignature(sleepDisableWanted, sleepBatteryCutoffPercent);

    // A changed configuration starts without a backoff, so it does not sit out a wait earned by
    // the previous one.
    if (sleep_.retrySignature != signature) {
        if (sleep_.inFlightSignature && sleep_.inFlightSignature != signature) {
            // The answer to the older configuration no longer matters.
            ++sleep_.generation;
            sleep_.inFlightSignature.reset();
        }
        sleep_.retrySignature = signature;
        sleep_.retryAttempt = 0;
        sleep_.retryNotBefore.reset();
    }

    // Switching off needs no confirmation and takes effect in this pass. Switching on waits until
    // the last confirmed signature equals this one, cutoff included.
    const bool confirmed = !sleepDisableWanted || sleep_.lastSignature == signature;
    const bool keepAwake = (sleepPreventionTarget || virtualClamshellTarget) && confirmed;
    const bool clamshellInEffect = virtualClamshellTarget && confirmed;

    const std::string runtimeReason = "reconcile-" + reason;
    setSleepPreventionRuntimeEnabled(sleepPreventionTarget && confirmed, runtimeReason);
    setVirtualClamshellRuntimeEnabled(clamshellInEffect, runtimeReason);
    setSafetyLockRuntimeEnabled(safetyLockTarget && confirmed, runtimeReason);

    // This is also where retries happen: no timer is set for retryNotBefore, so the first pass
    // after the wait has run out sends again. The in-flight check keeps repeated ticks from
    // sending the same request twice.
    if (sleep_.lastSignature != signature && !sleep_.inFlightSignature &&
        (!sleep_.retryNotBefore || *sleep_.retryNotBefore <= nowUptime)) {
        const std::uint64_t generation = ++sleep_.generation;
        sleep_.inFlightSignature = signature;
        auto& daemon = env_.daemon;
        auto& main = env_.mainQueue;
        const std::int64_t cutoff = sleepBatteryCutoffPercent;
        // The call runs on the daemon queue so that a slow answer does not hold up the main queue,
        // and the result returns to main, where sleep_ is handled. Generation and signature travel
        // along to identify the answer.
        env_.daemonQueue.async([weak = weak(), &daemon, &main, generation, signature, sleepDisableWanted, cutoff] {
            const auto result = daemon.setSystemSleepDisabledResult(sleepDisableWanted, cutoff, false);
            main.async([weak, generation, signature, sleepDisableWanted, result] {
                withManager(weak, [&](ThermalManager& self) {
                    self.handleReconcileAnswer(generation, signature, sleepDisableWanted, result);
                });
            });
        });
    }

    // This branch also runs while an enabling configuration still awaits its confirmation.
    if (!keepAwake) {
        runtime.stop(safetyLockTarget && confirmed);
        if (runtime.hasVirtualDisplay()) runtime.stopVirtualDisplay(false);
    } else {
        // The virtual display is started only in mode 1, so the mode has to be changed before the
        // test below, which would otherwise stop the display.
        if (clamshellInEffect && darkKeepAliveMode != 1) darkKeepAliveMode.set(1);
        runtime.start(darkKeepAliveMode);
        if (clamshellInEffect && darkKeepAliveMode == 1)
            runtime.startVirtualDisplay();
        else if (runtime.hasVirtualDisplay())
            runtime.stopVirtualDisplay(false);
    }

    // Evaluated after the virtual display was started or stopped above, because the rule depends
    // on whether one is running. With the lid closed and neither a virtual nor an external
    // display, display sleep is not prevented.
    const bool lidClosed = runtime.readClamshellClosed();
    const bool virtualDisplayRunning = clamshellInEffect && runtime.hasVirtualDisplay();
    runtime.preventDisplaySleep(confirmed && displayKeepAliveEnabled &&
                                (!lidClosed || virtualDisplayRunning || externalDisplay));
    runtime.updateLidOpenLockMonitoring(safetyLockTarget && confirmed);

    print("Quillmar sleep reconcile (" + reason + "): external=" + flag(externalDisplay) +
          " battery=" + (battery ? std::to_string(*battery) : std::string("unknown")) +
          " darkKeepAlive=" + flag(darkKeepAliveEnabled) + " virtualClamshell=" + flag(virtualDisplayEnabled) +
          " assertion=" + flag(keepAwake) + " mode=" + std::to_string(darkKeepAliveMode.value()) +
          " displayKeepAlive=" + flag(displayKeepAliveEnabled) + " safetyLock=" + flag(lockOnLidOpenEnabled));
}

void ThermalManager::handleReconcileAnswer(std::uint64_t generation, const std::string& signature, bool wanted,
                                           const SleepRuntimeApplyResult& result) {
    // An answer counts only while its request is still the current one. A late answer to a
    // replaced request must not clear the newer in-flight mark or confirm the wrong configuration.
    if (isRuntimeShuttingDown_ || generation != sleep_.generation || sleep_.inFlightSignature != signature) return;
    sleep_.inFlightSignature.reset();
    // Done before the success check, since even a failed request can carry the daemon's own view
    // of the battery, and the next pass computes its targets from these flags.
    if (result.stateAuthoritative) {
        sleepLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
        virtualClamshellLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
    }
    if (!result.succeeded) {
        recordSleepDaemonApplyFailure(signature);
        return;
    }
    if (result.effectiveEnabled != wanted) {
        // The daemon kept its own state (low battery, say). Nothing is confirmed, and the same
        // request is not sent again at once: until the app's view changes it would get the
        // same answer, so the next try waits like after a refusal.
        recordSleepDaemonApplyFailure(signature);
        // The flags taken over above may change the targets. If they do, this pass finds a new
        // signature, drops the backoff just recorded and sends at once.
        reconcileSleepRuntime("daemon-sleep-safety-state-changed");
        return;
    }
    sleep_.lastSignature = signature;
    sleep_.retrySignature = signature;
    sleep_.retryAttempt = 0;
    sleep_.retryNotBefore.reset();
    // With the signature now recorded as confirmed, this pass switches the runtime on.
    reconcileSleepRuntime("daemon-sleep-apply-completed");
}

void ThermalManager::recordSleepDaemonApplyFailure(const std::string& signature) {
    if (sleep_.retrySignature != signature) {
        sleep_.retrySignature = signature;
        sleep_.retryAttempt = 0;
        sleep_.retryNotBefore.reset();
        return;
    }
    // The third failure in a row gives exponent 2 and a wait of 4 s. The sixth gives 1 << 5 = 32
    // s, cut to 30, and the exponent cap keeps later shifts from growing further.
    sleep_.retryAttempt = std::min(sleep_.retryAttempt + 1, kMaxRetryAttempt);
    const int exponent = std::min(std::max(sleep_.retryAttempt, 1) - 1, 5);
    const auto delay = std::min<Duration>(seconds(1 << exponent), kMaxRetryInterval);
    sleep_.retryNotBefore = uptime() + delay;
}

void ThermalManager::recordVerifiedSleepRuntimeApply(const SleepRuntimeApplyResult& result,
                                                     std::int64_t batteryCutoffPercent) {
    if (result.stateAuthoritative) {
        sleepLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
        virtualClamshellLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
    }
    if (!result.succeeded) return;
    // Moving the generation on makes any answer still under way stale, so it cannot overwrite the
    // state recorded here.
    ++sleep_.generation;
    sleep_.inFlightSignature.reset();
    // What the daemon actually did, not what was asked.
    const auto signature = sleepConfigurationSignature(result.effectiveEnabled, batteryCutoffPercent);
    sleep_.lastSignature = signature;
    sleep_.retrySignature = signature;
    sleep_.retryAttempt = 0;
    sleep_.retryNotBefore.reset();
}

void ThermalManager::applySleepPreventionUserRequest(bool enabled,
                                                     std::function<void(const SleepRuntimeApplyResult&)> completion) {
    if (env_.mainQueue.isCurrent()) {
        applySleepPreventionUserRequestOnMain(enabled, std::move(completion));
        return;
    }
    env_.mainQueue.async([weak = weak(), enabled, completion = std::move(completion)]() mutable {
        withManager(weak, [&](ThermalManager& self) {
            self.applySleepPreventionUserRequestOnMain(enabled, std::move(completion));
        });
    });
}

// Records the user's intent first, then sends the request without regard to any backoff. The
// completion gets the daemon's result, or an error result on shutdown, replacement or mismatch; if
// the manager is gone by then, it is not called.
void ThermalManager::applySleepPreventionUserRequestOnMain(
    bool enabled, std::function<void(const SleepRuntimeApplyResult&)> completion) {
    auto finish = [completion](const SleepRuntimeApplyResult& result) {
        if (completion) completion(result);
    };
    if (isRuntimeShuttingDown_) {
        finish({false, enabled, false, false, "ERR_RUNTIME_SHUTTING_DOWN", false});
        return;
    }
    const std::int64_t cutoff = sleepBatteryCutoffPercent;
    const std::string signature = sleepConfigurationSignature(enabled, cutoff);
    setSleepPreventionUserIntent(enabled, "sleep-page-toggle");
    if (enabled) darkKeepAliveMode.set(1);

    const std::uint64_t generation = ++sleep_.generation;
    sleep_.inFlightSignature = signature;
    // Matching the retry signature lets a pass with the same targets leave this request in flight
    // instead of replacing it.
    sleep_.retrySignature = signature;
    sleep_.retryAttempt = 0;
    sleep_.retryNotBefore.reset();

    auto& daemon = env_.daemon;
    auto& main = env_.mainQueue;
    env_.daemonQueue.async([weak = weak(), &daemon, &main, enabled, cutoff, generation, signature, finish] {
        const auto result = daemon.setSystemSleepDisabledResult(enabled, cutoff, true);
        main.async([weak, enabled, cutoff, generation, signature, finish, result] {
            auto self = weak.lock();
            if (!self) return;
            ThermalManager& manager = **self;
            if (manager.isRuntimeShuttingDown_) {
                finish({false, enabled, manager.darkKeepAliveEnabled, manager.sleepLowBatteryVanillaActive_,
                        "ERR_RUNTIME_SHUTTING_DOWN", false});
                return;
            }
            if (generation != manager.sleep_.generation || manager.sleep_.inFlightSignature != signature) {
                finish({false, enabled, manager.darkKeepAliveEnabled, manager.sleepLowBatteryVanillaActive_,
                        "ERR_SLEEP_APPLY_SUPERSEDED", false});
                return;
            }
            SleepRuntimeApplyResult answer = result;
            // An answer to a different request is turned into a failure, so its signature is not
            // recorded as confirmed.
            if (result.requestedEnabled != enabled)
                answer = {false,
                          enabled,
                          result.effectiveEnabled,
                          result.lowBatteryVanillaActive,
                          "ERR_SLEEP_APPLY_REQUEST_MISMATCH",
                          false};
            manager.sleep_.inFlightSignature.reset();
            manager.recordVerifiedSleepRuntimeApply(answer, cutoff);
            if (!answer.succeeded) manager.recordSleepDaemonApplyFailure(signature);
            // Reconciling before finish means the caller's completion sees the runtime state
            // already updated.
            manager.reconcileSleepRuntime("sleep-page-toggle-prevent-sleep");
            finish(answer);
        });
    });
}

// Each call cancels the waiting one by setting its shared flag, so a burst of changes leads to one
// pass, 100 ms after the last change and with that change's reason.
void ThermalManager::scheduleSleepRuntimeReconcile(const std::string& reason) {
    if (sleepRuntimeReconcileWorkItem_) *sleepRuntimeReconcileWorkItem_ = true;
    auto item = std::make_shared<bool>(false);
    sleepRuntimeReconcileWorkItem_ = item;
    env_.mainQueue.asyncAfter(kReconcileDebounce, [weak = weak(), item, reason] {
        if (*item) return;
        withManager(weak, [&](ThermalManager& self) { self.reconcileSleepRuntime(reason); });
    });
}

void ThermalManager::setSleepPreventionRuntimeEnabled(bool enabled, const std::string& reason) {
    // Setting the property notifies the subscriber that schedules another reconcile. Skipping
    // equal values lets that chain settle once nothing changes.
    if (darkKeepAliveEnabled == enabled) return;
    darkKeepAliveEnabled.set(enabled);
    print("Quillmar sleep runtime (" + reason + "): darkKeepAlive=" + flag(enabled));
}

void ThermalManager::setVirtualClamshellRuntimeEnabled(bool enabled, const std::string& reason) {
    if (virtualDisplayEnabled == enabled) return;
    virtualDisplayEnabled.set(enabled);
    print("Quillmar sleep runtime (" + reason + "): virtualClamshell=" + flag(enabled));
}

void ThermalManager::setSafetyLockRuntimeEnabled(bool enabled, const std::string& reason) {
    if (lockOnLidOpenEnabled == enabled) return;
    lockOnLidOpenEnabled.set(enabled);
    print("Quillmar sleep runtime (" + reason + "): safetyLock=" + flag(enabled));
}

void ThermalManager::updateAppNapSuppression(bool suppress) {
    // The lock covers both the check and the change, so at most one activity is held and each one
    // begun is ended once.
    std::lock_guard lock(appNapActivityLock_);
    if (suppress && !appNapActivity_) {
        appNapActivity_ = env_.processActivities.beginActivity(ProcessActivities::userInitiatedAllowingIdleSystemSleep,
                                                               "Quillmar App Nap suppression");
    } else if (!suppress && appNapActivity_) {
        env_.processActivities.endActivity(*appNapActivity_);
        appNapActivity_.reset();
    }
}

void ThermalManager::endAppNapActivity() {
    std::lock_guard lock(appNapActivityLock_);
    if (!appNapActivity_) return;
    env_.processActivities.endActivity(*appNapActivity_);
    appNapActivity_.reset();
}

}  // namespace quillmar::controlcore
