/*
 * Reconciles what the user wants with power, displays and the daemon's confirmation, then drives
 * the keep-awake runtime. A pass on the main queue turns conditions into targets, and targets into
 * an effect that holds only what the daemon has confirmed; a missing confirmation is requested on
 * the daemon queue, and the answer starts another pass. Power is read on a queue of its own, and
 * passes wait for the first reading. User requests take the same route but supersede any send in
 * flight. Queued work reaches the object only through a weak anchor, and answers are dropped once
 * shutdown has begun.
 */
#include "Quillmar/ControlCore/SleepRuntime.h"

#include <chrono>
#include <utility>

#include "Quillmar/ControlCore/LogFormatting.h"

namespace quillmar::controlcore {
namespace {

using LogFormatting::flag;

// External power seen this recently still counts as connected.
constexpr auto kExternalPowerGrace = std::chrono::seconds(300);
constexpr auto kReconcileDebounce = std::chrono::milliseconds(100);

// An answer that must change nothing: not succeeded, so no signature is recorded as verified, and
// not authoritative, so its low-battery flag is reported to the caller but never copied into the
// runtime's own state.
SleepRuntimeApplyResult unverified(bool requested, bool effective, bool lowBattery, std::string code) {
    return {.succeeded = false,
            .requestedEnabled = requested,
            .effectiveEnabled = effective,
            .lowBatteryVanillaActive = lowBattery,
            .code = std::move(code),
            .stateAuthoritative = false};
}

}  // namespace

// The subscription also sees the lock go off when a reconcile switches it off in publishEffect,
// not just when the user does.
SleepRuntime::SleepRuntime(Collaborators collaborators, SleepState& sleep, const RuntimeLifecycle& lifecycle)
    : c_(collaborators), sleep_(sleep), lifecycle_(lifecycle) {
    // Made after the stored settings were restored, so restoring an "off" never releases it.
    shieldRelease_ = sleep_.lockOnLidOpenEnabled.subscribe([&keepAwake = c_.keepAwake](const bool& enabled) {
        if (!enabled) keepAwake.releaseShield("safety lock disabled");
    });
}

SleepRuntime::~SleepRuntime() {
    endAppNapActivity();
}

// The cut-off is part of the signature, so moving it from 20 to 25 alone makes "true|25" out of
// "true|20" and has the daemon told again.
std::string SleepRuntime::sleepConfigurationSignature(bool sleepDisabled, std::int64_t cutoff) {
    return std::string(flag(sleepDisabled)) + "|" + std::to_string(cutoff);
}

// Works with a dead band around the cut-off so that a charge hovering there does not flip the
// result. With a cut-off of 20, the flag is raised at 18 or below and cleared at 22 or above; from
// 19 to 21 it keeps its value. The caller owns the flag and must pass the same one each time, as
// it is the only memory of which side the charge came from.
bool SleepRuntime::lowBatteryAllows(bool recentExternalPower, std::optional<std::int64_t> batteryPercent,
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

// On the main queue the pass runs inside this call, so its effects are in place when it returns;
// from elsewhere it is merely queued.
void SleepRuntime::reconcileSleepRuntime(const std::string& reason) {
    if (c_.mainQueue.isCurrent()) {
        reconcileOnMain(reason);
        return;
    }
    c_.mainQueue.async([weak = anchor_.weak(), reason] {
        Anchor::with(weak, [&](SleepRuntime& self) { self.reconcileOnMain(reason); });
    });
}

void SleepRuntime::reconcileOnMain(const std::string& reason) {
    if (lifecycle_.isShuttingDown()) return;
    requestPowerReading();
    // Without a first reading the battery rules cannot be applied, so the reason is parked and
    // takePowerReading runs the pass later. Several calls before that leave just the last reason.
    if (!power_) {
        reconcileAwaitingPower_ = reason;
        return;
    }
    const Conditions conditions = readConditions();
    const Targets targets = targetsFor(conditions);
    updateAppNapSuppression(sleep_.appNapSuppressionEnabled);

    const std::string signature =
        sleepConfigurationSignature(targets.sleepDisableWanted, sleep_.sleepBatteryCutoffPercent);
    // Must come before sendIsDue: a changed signature drops the older send and its retry wait,
    // either of which would hold the new one back.
    daemonSync_.track(signature);
    // Judged by what was confirmed before this pass. When a new configuration is needed, the
    // switches therefore stay or go off now and come on in the pass that the daemon's answer
    // starts.
    const Effect effect = effectOf(targets, signature);
    publishEffect(effect, "reconcile-" + reason);
    if (daemonSync_.sendIsDue(signature, uptime())) sendConfiguration(signature, targets.sleepDisableWanted);
    driveKeepAwake(effect);
    driveDisplayAndLid(effect, conditions);
    printReconcile(reason, conditions, effect);
}

// One reading at a time; calls while one is out are answered by it.
void SleepRuntime::requestPowerReading() {
    {
        std::lock_guard lock(powerReads_->mutex);
        if (powerReads_->pending) return;
        powerReads_->pending = true;
    }
    // The services are captured by reference and must outlive the queued work; the shared read
    // state is held by the task itself, so it stays valid even if this object goes first.
    auto& power = c_.power;
    auto& main = c_.mainQueue;
    c_.powerQueue.async([weak = anchor_.weak(), reads = powerReads_, &power, &main] {
        const PowerReading reading = readPower(power);
        const Duration readAt = main.clock().uptime();
        {
            std::lock_guard lock(reads->mutex);
            reads->pending = false;
            // Stamped before the comparison below, so the grace period keeps moving on while mains
            // power stays connected, although an unchanged reading never reaches the main queue.
            if (reading.externalPower == true) reads->externalPowerSeenAt = readAt;
            // The same figures as last time would change nothing there, so the main queue is left
            // asleep.
            if (reads->handedOver == reading) return;
            reads->handedOver = reading;
        }
        main.async(
            [weak, reading] { Anchor::with(weak, [&](SleepRuntime& self) { self.takePowerReading(reading); }); });
    });
}

// Once a second: one look at the description serves both figures, and pmset runs at most once.
SleepRuntime::PowerReading SleepRuntime::readPower(PowerSourceMonitor& power) {
    const auto description = power.readDescription();
    PowerReading reading;
    reading.externalPower = PowerSourceMonitor::externalPowerConnectedOf(description);
    reading.battery = PowerSourceMonitor::currentBatteryPercentOf(description);
    // The tool is run only when the description holds no battery figure; if that fails as well,
    // the charge stays unknown and counts as low unless external power was seen recently.
    if (!reading.battery) reading.battery = PowerSourceMonitor::pmsetBatteryPercentOf(power.readPmsetOutput());
    return reading;
}

// The reading is stored first, as a pass started without it would park itself again. A parked
// reason is used up and run even if nothing changed; otherwise only a new reading is worth a pass.
void SleepRuntime::takePowerReading(const PowerReading& reading) {
    const bool changed = power_ != reading;
    power_ = reading;
    auto waiting = std::exchange(reconcileAwaitingPower_, std::nullopt);
    if (waiting) return reconcileOnMain(*waiting);
    if (changed) reconcileOnMain("power-reading");
}

// Needs a power reading to be present, which reconcileOnMain has checked.
SleepRuntime::Conditions SleepRuntime::readConditions() {
    auto& runtime = c_.keepAwake;
    Conditions conditions;
    conditions.externalDisplay =
        runtime.hasRealExternalDisplay(runtime.virtualDisplayIDs(), runtime.hasVirtualDisplay());

    const Duration now = uptime();
    std::optional<Duration> seenAt;
    {
        std::lock_guard lock(powerReads_->mutex);
        seenAt = powerReads_->externalPowerSeenAt;
    }
    // Measured on the uptime clock: power last seen at 1000 seconds counts up to and including
    // 1300, so a short unplugging does not bring the battery limits into play.
    conditions.recentExternalPower = seenAt && now >= *seenAt && now - *seenAt <= kExternalPowerGrace;
    conditions.battery = power_->battery;
    return conditions;
}

// Derives what should run from the user's intents, not from the switches in effect, which a pass
// may have turned off itself. Both battery checks run even for a feature that is off, which keeps
// their flags in step with the charge; each has its own cut-off and flag.
SleepRuntime::Targets SleepRuntime::targetsFor(const Conditions& conditions) {
    const bool sleepAllowed = lowBatteryAllows(conditions.recentExternalPower, conditions.battery,
                                               sleep_.sleepBatteryCutoffPercent, sleepLowBatteryVanillaActive_);
    const bool clamshellAllowed =
        lowBatteryAllows(conditions.recentExternalPower, conditions.battery,
                         sleep_.virtualClamshellBatteryCutoffPercent, virtualClamshellLowBatteryVanillaActive_);

    Targets targets;
    targets.virtualClamshell = !conditions.externalDisplay && c_.capabilities.profile.value().supportsClamshell &&
                               sleep_.userIntendedVirtualDisplayEnabled() && clamshellAllowed;
    targets.sleepPrevention = sleep_.userIntendedDarkKeepAliveEnabled && sleepAllowed;
    targets.safetyLock = targets.virtualClamshell && sleep_.userIntendedLockOnLidOpenEnabled();
    // Any one of the three needs system sleep disabled, and they share a single request to the
    // daemon. The display setting counts here without a battery check.
    targets.sleepDisableWanted =
        targets.sleepPrevention || targets.virtualClamshell || sleep_.displayKeepAliveEnabled.value();
    return targets;
}

SleepRuntime::Effect SleepRuntime::effectOf(const Targets& targets, const std::string& signature) const {
    Effect effect;
    // Switching off needs no confirmation and takes effect at once; switching on waits. With
    // "true|20" wanted and "false|20" confirmed, every field below comes out false.
    effect.confirmed = !targets.sleepDisableWanted || daemonSync_.lastSignature() == signature;
    effect.sleepPrevention = targets.sleepPrevention && effect.confirmed;
    effect.virtualClamshell = targets.virtualClamshell && effect.confirmed;
    effect.safetyLock = targets.safetyLock && effect.confirmed;
    effect.keepAwake = effect.sleepPrevention || effect.virtualClamshell;
    return effect;
}

// Writes the switches in effect and leaves the user's intents alone, so a feature held back by a
// low battery or a pending answer can return in a later pass.
void SleepRuntime::publishEffect(const Effect& effect, const std::string& reason) {
    setSleepPreventionRuntimeEnabled(effect.sleepPrevention, reason);
    setVirtualClamshellRuntimeEnabled(effect.virtualClamshell, reason);
    setSafetyLockRuntimeEnabled(effect.safetyLock, reason);
}

// The daemon is called off the main queue, and generation and signature travel with the request so
// that its answer can be matched. The cut-off is read in the same pass that built the signature,
// so both name the same value.
void SleepRuntime::sendConfiguration(const std::string& signature, bool sleepDisableWanted) {
    const std::uint64_t generation = daemonSync_.beginSend(signature);
    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    const std::int64_t cutoff = sleep_.sleepBatteryCutoffPercent;
    c_.daemonQueue.async([weak = anchor_.weak(), &daemon, &main, generation, signature, sleepDisableWanted, cutoff] {
        const auto result =
            daemon.setSystemSleepDisabledResult(sleepDisableWanted, cutoff, DaemonClient::SleepIntent::runtimeOnly);
        main.async([weak, generation, signature, sleepDisableWanted, result] {
            Anchor::with(weak, [&](SleepRuntime& self) {
                self.handleReconcileAnswer(generation, signature, sleepDisableWanted, result);
            });
        });
    });
}

// An answer to a superseded send is dropped whole, its low-battery state included.
void SleepRuntime::handleReconcileAnswer(std::uint64_t generation, const std::string& signature, bool wanted,
                                         const SleepRuntimeApplyResult& result) {
    if (lifecycle_.isShuttingDown() || !daemonSync_.awaits(generation, signature)) return;
    // Has to precede the reconciles below, since sendIsDue refuses while anything is in flight.
    daemonSync_.clearInFlight();
    // Taken even from a refusal, and before the next pass, so that its targets start from the
    // daemon's view of the battery.
    takeLowBatteryState(result);
    if (!result.succeeded) {
        recordSleepDaemonApplyFailure(signature);
        return;
    }
    if (result.effectiveEnabled != wanted) {
        // The daemon kept its own state (low battery, say). Nothing is confirmed, and the same
        // request is not sent again at once: until the app's view changes it would get the
        // same answer, so the next try waits like after a refusal.
        recordSleepDaemonApplyFailure(signature);
        reconcileSleepRuntime("daemon-sleep-safety-state-changed");
        return;
    }
    // Recorded before the pass, which then finds the signature confirmed and switches the waiting
    // features on.
    daemonSync_.recordConfirmed(signature);
    reconcileSleepRuntime("daemon-sleep-apply-completed");
}

// Brings the keep-awake runtime in line with the effect. It runs on every pass, the one-second
// monitor's included, so start and stop are called repeatedly with the same wish.
void SleepRuntime::driveKeepAwake(const Effect& effect) {
    auto& runtime = c_.keepAwake;
    if (!effect.keepAwake) {
        runtime.stop(effect.safetyLock ? KeepAwakeRuntime::LidOpenMonitor::preserve
                                       : KeepAwakeRuntime::LidOpenMonitor::release);
        if (runtime.hasVirtualDisplay()) runtime.stopVirtualDisplay(KeepAwakeRuntime::PreferenceMonitor::release);
        return;
    }
    // The virtual display runs in mode 1 only, and the mode has to be set before start is given
    // it. The equality test spares the setting a write on each pass.
    if (effect.virtualClamshell && sleep_.darkKeepAliveMode != 1) sleep_.darkKeepAliveMode.set(1);
    runtime.start(sleep_.darkKeepAliveMode);
    if (effect.virtualClamshell && sleep_.darkKeepAliveMode == 1)
        runtime.startVirtualDisplay();
    else if (runtime.hasVirtualDisplay())
        runtime.stopVirtualDisplay(KeepAwakeRuntime::PreferenceMonitor::release);
}

void SleepRuntime::driveDisplayAndLid(const Effect& effect, const Conditions& conditions) {
    auto& runtime = c_.keepAwake;
    // A wanted display makes sleepDisableWanted true, so confirmed here means that the daemon
    // really agreed.
    const bool displayWanted = effect.confirmed && sleep_.displayKeepAliveEnabled;
    // The lid matters only to a display kept on: otherwise it is not read, and the monitor's
    // pass wakes no reader of it once a second.
    const bool lidClosed = displayWanted && runtime.readClamshellClosed();
    // Depends on driveKeepAwake having run first: it may just have started or stopped the virtual
    // display.
    const bool virtualDisplayRunning = effect.virtualClamshell && runtime.hasVirtualDisplay();
    // A closed lid lets the display sleep unless another screen is in use: lid shut with neither a
    // virtual nor an external display gives false, and either of them gives true.
    runtime.preventDisplaySleep(displayWanted && (!lidClosed || virtualDisplayRunning || conditions.externalDisplay));
    runtime.updateLidOpenLockMonitoring(effect.safetyLock);
}

// The remembered state is updated by event lines too, so a monitor pass that follows an event with
// the same state stays silent. The reason is not part of the comparison.
void SleepRuntime::printReconcile(const std::string& reason, const Conditions& conditions, const Effect& effect) {
    std::string state =
        std::string("external=") + flag(conditions.externalDisplay) +
        " battery=" + (conditions.battery ? std::to_string(*conditions.battery) : std::string("unknown")) +
        " darkKeepAlive=" + flag(sleep_.darkKeepAliveEnabled) +
        " virtualClamshell=" + flag(sleep_.virtualDisplayEnabled) + " assertion=" + flag(effect.keepAwake) +
        " mode=" + std::to_string(sleep_.darkKeepAliveMode.value()) +
        " displayKeepAlive=" + flag(sleep_.displayKeepAliveEnabled) +
        " safetyLock=" + flag(sleep_.lockOnLidOpenEnabled);
    // The monitor's pass comes every second: it is worth a line only when it found something
    // new. Every other reconcile answers an event and says so.
    if (reason == kMonitorReason && state == lastReconcileState_) return;
    print("Quillmar sleep reconcile (" + reason + "): " + state);
    lastReconcileState_ = std::move(state);
}

// The daemon reports one low-battery state, which overrides both flags although their cut-offs
// differ; the next targetsFor starts from it and may clear or raise either again.
void SleepRuntime::takeLowBatteryState(const SleepRuntimeApplyResult& result) {
    if (!result.stateAuthoritative) return;
    sleepLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
    virtualClamshellLowBatteryVanillaActive_ = result.lowBatteryVanillaActive;
}

void SleepRuntime::recordSleepDaemonApplyFailure(const std::string& signature) {
    daemonSync_.recordFailure(signature, uptime());
}

void SleepRuntime::recordVerifiedSleepRuntimeApply(const SleepRuntimeApplyResult& result,
                                                   std::int64_t batteryCutoffPercent) {
    takeLowBatteryState(result);
    if (!result.succeeded) return;
    // What the daemon actually did, not what was asked.
    daemonSync_.recordVerified(sleepConfigurationSignature(result.effectiveEnabled, batteryCutoffPercent));
}

void SleepRuntime::applySleepPreventionUserRequest(bool enabled, ApplyCompletion completion) {
    if (c_.mainQueue.isCurrent()) {
        applyUserRequestOnMain(enabled, std::move(completion));
        return;
    }
    c_.mainQueue.async([weak = anchor_.weak(), enabled, completion = std::move(completion)]() mutable {
        Anchor::with(weak, [&](SleepRuntime& self) { self.applyUserRequestOnMain(enabled, std::move(completion)); });
    });
}

// Shows the user's choice at once and sends it without waiting for a reconcile, a retry delay or
// an earlier send. The result reaches the completion later, except during shutdown, when it is
// called before this returns.
void SleepRuntime::applyUserRequestOnMain(bool enabled, ApplyCompletion completion) {
    // Wrapped so that an empty completion is accepted here and finishUserRequest can call its own
    // without a check.
    auto finish = [completion = std::move(completion)](const SleepRuntimeApplyResult& result) {
        if (completion) completion(result);
    };
    if (lifecycle_.isShuttingDown()) {
        finish({.requestedEnabled = enabled, .code = "ERR_RUNTIME_SHUTTING_DOWN"});
        return;
    }
    const std::int64_t cutoff = sleep_.sleepBatteryCutoffPercent;
    const std::string signature = sleepConfigurationSignature(enabled, cutoff);
    // The intent changes before the send, so a pass that runs while the answer is out already
    // works from the new choice.
    setSleepPreventionUserIntent(enabled, "sleep-page-toggle");
    if (enabled) sleep_.darkKeepAliveMode.set(1);
    // Raising the generation makes the answer to any older send fail its awaits check, so a late
    // reply cannot undo this request.
    const std::uint64_t generation = daemonSync_.beginSupersedingSend(signature);

    auto& daemon = c_.daemon;
    auto& main = c_.mainQueue;
    c_.daemonQueue.async([weak = anchor_.weak(), &daemon, &main, enabled, cutoff, generation, signature, finish] {
        const auto result =
            daemon.setSystemSleepDisabledResult(enabled, cutoff, DaemonClient::SleepIntent::persistUserIntent);
        main.async([weak, enabled, cutoff, generation, signature, finish, result] {
            Anchor::with(weak, [&](SleepRuntime& self) {
                self.finishUserRequest(enabled, cutoff, generation, signature, result, finish);
            });
        });
    });
}

// Runs on the main queue and calls the completion exactly once on every path.
void SleepRuntime::finishUserRequest(bool enabled, std::int64_t cutoff, std::uint64_t generation,
                                     const std::string& signature, const SleepRuntimeApplyResult& result,
                                     const ApplyCompletion& completion) {
    if (lifecycle_.isShuttingDown()) {
        completion(unverified(enabled, sleep_.darkKeepAliveEnabled, sleepLowBatteryVanillaActive_,
                              "ERR_RUNTIME_SHUTTING_DOWN"));
        return;
    }
    // A newer toggle, or a pass that wanted a different signature, has taken over. The caller gets
    // the switch as it stands now, and the bookkeeping is left to the newer send.
    if (!daemonSync_.awaits(generation, signature)) {
        completion(unverified(enabled, sleep_.darkKeepAliveEnabled, sleepLowBatteryVanillaActive_,
                              "ERR_SLEEP_APPLY_SUPERSEDED"));
        return;
    }
    // An answer about the opposite setting proves nothing about this one. It is turned into a
    // failure, which leaves the confirmed signature and the battery flags alone and only starts
    // the retry wait.
    const SleepRuntimeApplyResult answer =
        result.requestedEnabled == enabled
            ? result
            : unverified(enabled, result.effectiveEnabled, result.lowBatteryVanillaActive,
                         "ERR_SLEEP_APPLY_REQUEST_MISMATCH");
    daemonSync_.clearInFlight();
    // A success is recorded and a failure delayed before the pass below, which would otherwise
    // send the same configuration straight out again.
    recordVerifiedSleepRuntimeApply(answer, cutoff);
    if (!answer.succeeded) recordSleepDaemonApplyFailure(signature);
    // Placed ahead of the completion so that the caller finds the switches already settled.
    reconcileSleepRuntime("sleep-page-toggle-prevent-sleep");
    completion(answer);
}

// Gathers bursts: each call cancels the waiting one through its shared flag and starts 100
// milliseconds afresh, so five quick calls give one pass, with the last reason. The flag is a
// plain bool, so calls belong on the main queue, where it is also read.
void SleepRuntime::scheduleSleepRuntimeReconcile(const std::string& reason) {
    if (sleepRuntimeReconcileWorkItem_) *sleepRuntimeReconcileWorkItem_ = true;
    auto item = std::make_shared<bool>(false);
    sleepRuntimeReconcileWorkItem_ = item;
    c_.mainQueue.asyncAfter(kReconcileDebounce, [weak = anchor_.weak(), item, reason] {
        if (*item) return;
        Anchor::with(weak, [&](SleepRuntime& self) { self.reconcileSleepRuntime(reason); });
    });
}

// Sets the intent and the switch in effect together, so the page follows the click; the next pass
// may turn the switch off again until the daemon has confirmed, while the intent stays.
void SleepRuntime::setSleepPreventionUserIntent(bool enabled, const std::string& reason) {
    sleep_.userIntendedDarkKeepAliveEnabled.set(enabled);
    sleep_.darkKeepAliveEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): darkKeepAlive=" + flag(enabled));
}

void SleepRuntime::setVirtualClamshellUserIntent(bool enabled, const std::string& reason) {
    // On a machine without clamshell support the wish itself is cleared, not just the switch, so
    // no later pass finds it.
    if (enabled && !c_.capabilities.profile.value().supportsClamshell) {
        sleep_.setUserIntendedVirtualDisplayEnabled(false);
        sleep_.virtualDisplayEnabled.set(false);
        return;
    }
    sleep_.setUserIntendedVirtualDisplayEnabled(enabled);
    sleep_.virtualDisplayEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): virtualClamshell=" + flag(enabled));
}

void SleepRuntime::setSafetyLockUserIntent(bool enabled, const std::string& reason) {
    sleep_.setUserIntendedLockOnLidOpenEnabled(enabled);
    sleep_.lockOnLidOpenEnabled.set(enabled);
    print("Quillmar sleep user intent (" + reason + "): safetyLock=" + flag(enabled));
}

void SleepRuntime::setSleepPreventionRuntimeEnabled(bool enabled, const std::string& reason) {
    setRuntimeSwitch(sleep_.darkKeepAliveEnabled, enabled, reason, "darkKeepAlive");
}

void SleepRuntime::setVirtualClamshellRuntimeEnabled(bool enabled, const std::string& reason) {
    setRuntimeSwitch(sleep_.virtualDisplayEnabled, enabled, reason, "virtualClamshell");
}

void SleepRuntime::setSafetyLockRuntimeEnabled(bool enabled, const std::string& reason) {
    setRuntimeSwitch(sleep_.lockOnLidOpenEnabled, enabled, reason, "safetyLock");
}

void SleepRuntime::setRuntimeSwitch(base::Published<bool>& inEffect, bool enabled, const std::string& reason,
                                    std::string_view name) {
    // Passes come every second; without this test each would write the switch and print a line.
    if (inEffect == enabled) return;
    inEffect.set(enabled);
    print("Quillmar sleep runtime (" + reason + "): " + std::string(name) + "=" + flag(enabled));
}

// The stored token tells whether an activity is open, so repeated calls with the same wish begin
// no second one and each activity is ended once.
void SleepRuntime::updateAppNapSuppression(bool suppress) {
    std::lock_guard lock(appNapActivityLock_);
    if (suppress && !appNapActivity_) {
        appNapActivity_ = c_.processActivities.beginActivity(ProcessActivities::userInitiatedAllowingIdleSystemSleep,
                                                             "Quillmar App Nap suppression");
    } else if (!suppress && appNapActivity_) {
        c_.processActivities.endActivity(*appNapActivity_);
        appNapActivity_.reset();
    }
}

void SleepRuntime::endAppNapActivity() {
    std::lock_guard lock(appNapActivityLock_);
    if (!appNapActivity_) return;
    c_.processActivities.endActivity(*appNapActivity_);
    appNapActivity_.reset();
}

}  // namespace quillmar::controlcore
