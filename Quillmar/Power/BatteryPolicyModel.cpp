/*
 * Keeps the battery controls, the stored intent and the daemon's policy in step. A user's change
 * is marked on its control, written to the intent and sent; the answer is followed by a readback,
 * which also brings the hardware's verdict. Each read or send carries a stamp of when it began, so
 * an old reply does not undo a newer choice. One send is in flight at a time, and requests made
 * meanwhile collapse into one that follows it. Charge limit and temperature sends also wait for a
 * running sync read. Replies and timers reach the model through a weak anchor.
 */
#include "Quillmar/Power/BatteryPolicyModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shared/DaemonLink/HardwareAnswer.h"

namespace quillmar::power {
namespace {

using controlcore::ConfigurationOutcome;

// What the daemon reports is checked before it reaches a control: a charge limit is a
// percentage, and a battery temperature outside this range is no reading at all.
bool isChargePercent(std::int64_t value) {
    // 1 and 100 are both accepted; 0 is not taken as a limit.
    return value >= 1 && value <= 100;
}
bool isBatteryTemperature(double value) {
    return std::isfinite(value) && value >= 0 && value <= 100;
}

BatteryPolicyModel::ApplyStatus statusOf(ConfigurationOutcome outcome) {
    using Status = BatteryPolicyModel::ApplyStatus;
    switch (outcome) {
        case ConfigurationOutcome::accepted:
            return Status::applied;
        case ConfigurationOutcome::partial:
            return Status::partial;
        case ConfigurationOutcome::refused:
            return Status::rejected;
        case ConfigurationOutcome::unreachable:
            return Status::unreachable;
    }
    // A value outside the enumerators counts as rejected, so it can't be shown as applied.
    return Status::rejected;
}

}  // namespace

// The handlers here capture this directly, not through the anchor, so the subscriptions must not
// outlive the model.
BatteryPolicyModel::BatteryPolicyModel(Collaborators collaborators) : c_(collaborators) {
    // Another page's readback may be the first to learn that the Mac refused the policy.
    verdictSubscription_ = c_.intent.chargeVerdict.subscribe([this](const auto&) { changedIfShownDiffers(); });
    // The connection is optional; without it only the verdict above prompts a comparison from
    // outside.
    if (!c_.connection) return;
    const auto redraw = [this](const auto&) { changedIfShownDiffers(); };
    connectionSubscriptions_.push_back(c_.connection->daemonAvailable.subscribe(redraw));
    connectionSubscriptions_.push_back(c_.connection->runtimeLastCheckedAt.subscribe(redraw));
}

BatteryPolicyModel::Shown BatteryPolicyModel::shown() const {
    // One look at the clock, so the flag and the age agree.
    const bool silent = hardwareSilent();
    // This value is what changedIfShownDiffers compares. Anything more the page shows has to be
    // added here, or a change in it alone would not be announced.
    return {.controls = controls_,
            .externalPowerConnected = externalPowerConnected_,
            .applyStatus = applyStatus(),
            .hardwareRefusal = hardwareRefusal(),
            .daemonOutage = daemonOutage(),
            .hardwareSilent = silent,
            .silentFor = silent ? hardwareAnswerAge() : std::nullopt};
}

bool BatteryPolicyModel::hardwareSilent() const {
    // Silence has two sources: the last readback had a battery but no percentage, or the last
    // answer has become too old by now. The second can turn true with no new readback.
    return hardwareSilent_ || !hardwareAnswer_.answersAt(c_.mainQueue.clock().now());
}

std::optional<std::chrono::seconds> BatteryPolicyModel::hardwareAnswerAge() const {
    return hardwareAnswer_.ageAt(c_.mainQueue.clock().now());
}

// Time passing announces nothing by itself, so a timer is set for the moment the last answer goes
// stale. None is needed when that moment is unknown or the hardware already counts as silent.
void BatteryPolicyModel::redrawWhenStale() {
    const auto staleAt = hardwareAnswer_.staleAt();
    if (!staleAt || hardwareSilent()) return;
    const auto due = *staleAt - c_.mainQueue.clock().now();
    const std::uint64_t token = ++staleRedrawToken_;
    // A moment past the limit, so the check then finds the readings stale.
    c_.mainQueue.asyncAfter(
        std::max<platform::Clock::Duration>(due, platform::Clock::Duration::zero()) + std::chrono::milliseconds(1),
        [weak = anchor_.weak(), token] {
            Anchor::with(weak, [&](BatteryPolicyModel& self) {
                if (self.staleRedrawToken_ != token) return;  // a newer readback came
                self.changedIfShownDiffers();
            });
        });
}

void BatteryPolicyModel::changed() {
    // Stored before the announcement, so a handler that leads back to changedIfShownDiffers()
    // compares with the new state and does not announce it again.
    lastShown_ = shown();
    revision_.announce();
}

void BatteryPolicyModel::changedIfShownDiffers() {
    // lastShown_ is empty until the first announcement, so the first call here gets through.
    if (lastShown_ && *lastShown_ == shown()) return;
    changed();
}

BatteryPolicyModel::ApplyStatus BatteryPolicyModel::applyStatus() const {
    // The order decides what wins: a running send hides an older refusal, and a refusal hides
    // whatever the last send returned. The same refusal reads as not in force while a charge
    // policy is on and as not released once it is off.
    if (applyStatus_ == ApplyStatus::sending) return applyStatus_;
    if (!hardwareRefusal().empty()) return chargePolicyOn() ? ApplyStatus::notInForce : ApplyStatus::notReleased;
    // "Applied" is the Mac's word, not the daemon's: a policy that holds charging, or a release
    // sent since, counts once the daemon has recorded the hardware taking it.
    const auto& verdict = c_.intent.chargeVerdict.value();
    // With a policy on, an applied send shows as awaiting the hardware until the verdict is in
    // force. With it off, that happens only while a record is still awaited; otherwise applied
    // stands.
    if (applyStatus_ == ApplyStatus::applied && !verdict.inForce() && (chargePolicyOn() || verdict.awaitingRecord))
        return ApplyStatus::awaitingHardware;
    return applyStatus_;
}

const std::string& BatteryPolicyModel::hardwareRefusal() const {
    // Shared empty string, so that a reference can be returned when there is no refusal.
    static const std::string none;
    const auto& verdict = c_.intent.chargeVerdict.value();
    return verdict.refused() ? verdict.reason : none;
}

base::Subscription BatteryPolicyModel::subscribe(std::function<void()> handler) const {
    return revision_.subscribe(std::move(handler));
}

bool BatteryPolicyModel::isFeatureOn(PowerFeature feature) const {
    switch (feature) {
        case PowerFeature::chargeLimit:
            return controls_.chargeLimitOn;
        case PowerFeature::chargeProtector:
            return controls_.chargeProtectorOn;
        case PowerFeature::safetyDrain:
            return controls_.safetyDrainOn;
        case PowerFeature::heatProtection:
            return controls_.heatProtectionOn;
        // No battery control belongs to this feature; setFeature has no row for it either, so
        // switching it there changes nothing.
        case PowerFeature::availabilityAlert:
            return false;
    }
    return false;
}

std::int64_t BatteryPolicyModel::normalizedChargeLimit(double chargeLimit) {
    // To the nearest ten, halves away from zero, then into 50 … 100 (which also catches NaN).
    const double tens = std::round(chargeLimit / 10.0);
    if (!(tens >= 5)) return 50;
    if (tens > 10) return 100;
    // The cast comes after both range checks because converting NaN or a huge double to an integer
    // is undefined.
    return static_cast<std::int64_t>(tens) * 10;
}

bool BatteryPolicyModel::hasBatteryPolicyEnabled() const {
    return controls_.chargeLimitOn || controls_.chargeProtectorOn || controls_.safetyDrainOn ||
           controls_.heatProtectionOn;
}

std::string_view BatteryPolicyModel::applyStatusKey(ApplyStatus status) {
    switch (status) {
        case ApplyStatus::idle:
            return "";
        case ApplyStatus::sending:
            return "power.apply.status.sending";
        case ApplyStatus::applied:
            return "power.apply.status.applied";
        case ApplyStatus::partial:
            return "power.apply.status.partial";
        case ApplyStatus::rejected:
            return "power.apply.status.rejected";
        case ApplyStatus::unreachable:
            return "power.apply.status.unreachable";
        case ApplyStatus::notSent:
            return "power.apply.status.not_sent";
        case ApplyStatus::notInForce:
            return "power.apply.status.not_in_force";
        case ApplyStatus::notReleased:
            return "power.apply.status.not_released";
        case ApplyStatus::awaitingHardware:
            return "power.apply.status.awaiting_mac";
    }
    return "";
}

bool BatteryPolicyModel::supportsBatteryControl() const {
    return c_.capabilities.profile.value().supportsBatterySMCControl;
}

bool BatteryPolicyModel::batteryControlsExecutable() const {
    return supportsBatteryControl();
}

bool BatteryPolicyModel::batteryControlsPresented() const {
    // Until the capabilities are loaded the controls are shown anyway, although sends stay blocked
    // unless the profile already reports support.
    return !c_.capabilities.isLoaded.value() || supportsBatteryControl();
}

// --- Filling the controls. ---

void BatteryPolicyModel::primePowerControlsFromStoredSettings() {
    const auto& intent = c_.intent;
    // None of these values is marked as changed by the user, so a later readback may replace them.
    controls_.chargeLimitOn = intent.batteryLimitEnabled;
    controls_.chargeProtectorOn = intent.chargeProtectorEnabled;
    controls_.safetyDrainOn = intent.safetyDrainEnabled;
    controls_.heatProtectionOn = intent.heatProtectionEnabled;
    controls_.safetyDrainTargetPercent = intent.safetyDrainTargetPercent;
    controls_.chargeLimit = static_cast<double>(intent.chargeLimit.value());
    controls_.heatMaxTemp = intent.maxBatteryTemp;
    changed();
}

void BatteryPolicyModel::syncPowerReadback() {
    // Unlike refreshPowerReadback(), this read makes scheduled and immediate sends wait, and it
    // announces a change at its start and its end. A second call while it runs adds nothing.
    if (syncReadInFlight_) return;
    syncReadInFlight_ = true;
    const ReadbackStamp stamp = stampNow();
    c_.daemon.readPowerPolicyState(
        [weak = anchor_.weak(), stamp](const std::optional<shared::PowerPolicyState>& state) {
            Anchor::with(weak, [&](BatteryPolicyModel& self) {
                // Cleared before releaseHeldSend(), which may go through
                // scheduleBatteryConfigApply(): with the flag still set, the send would be held
                // again with no read left to release it. The release also happens when the read
                // brought no state, so the held choice isn't lost.
                self.syncReadInFlight_ = false;
                if (state) self.applyReadback(*state, ReadbackFields::all, stamp);
                self.releaseHeldSend();
                self.changed();
            });
        });
    changed();
}

void BatteryPolicyModel::refreshPowerReadback() {
    // A running sync read brings the same state, so no second read is started beside it.
    if (refreshReadInFlight_ || syncReadInFlight_) return;
    refreshReadInFlight_ = true;
    const ReadbackStamp stamp = stampNow();
    c_.daemon.readPowerPolicyState(
        [weak = anchor_.weak(), stamp](const std::optional<shared::PowerPolicyState>& state) {
            Anchor::with(weak, [&](BatteryPolicyModel& self) {
                self.refreshReadInFlight_ = false;
                if (state) self.applyReadback(*state, ReadbackFields::all, stamp);
            });
        });
}

void BatteryPolicyModel::applyPowerReadback(const shared::PowerPolicyState& state, ReadbackFields fields) {
    // The stamp is taken now, so no earlier send or change counts as newer than the state handed
    // in.
    applyReadback(state, fields, stampNow());
}

void BatteryPolicyModel::applyReadback(const shared::PowerPolicyState& state, ReadbackFields fields,
                                       const ReadbackStamp& stamp) {
    noteHardwareVerdict(state);
    // A state that doesn't say leaves the last known answer in place.
    if (state.externalPowerConnected) externalPowerConnected_ = state.externalPowerConnected;
    // An unknown or absent battery does not count as silent; only one reported present without a
    // percentage does.
    hardwareSilent_ = state.batteryPresent == true && !state.batteryPercent;
    hardwareAnswer_ = shared::HardwareAnswer::of(std::nullopt, state.hardwareAnsweredAt);
    // Called after the two assignments above, since it reads both to decide whether and when to
    // set its timer.
    redrawWhenStale();
    if (fields == ReadbackFields::all) applyBatteryReadback(state, stamp);
    c_.drain.updateSafetyDrainFromPower(state);
    changedIfShownDiffers();
}

void BatteryPolicyModel::applyBatteryReadback(const shared::PowerPolicyState& state, const ReadbackStamp& stamp) {
    // A send that went out after this read was asked for has changed what the daemon holds;
    // the read that follows that send brings the newer state.
    if (stamp.sends < sendSequence_) return;
    // A control the user changed after the read was asked for keeps the user's value.
    auto take = [&](Control control, auto&& apply) {
        if (!changedSince(control, stamp)) apply();
    };
    // In this and the checks below, a field the daemon left out or that fails its range check
    // leaves the control as it was.
    if (auto on = state.chargeLimitEnabled) take(Control::chargeLimitOn, [&] { controls_.chargeLimitOn = *on; });
    if (auto limit = state.targetChargeLimit; limit && isChargePercent(*limit))
        take(Control::chargeLimit, [&] { controls_.chargeLimit = static_cast<double>(*limit); });
    if (auto on = state.chargeProtectorEnabled)
        take(Control::chargeProtectorOn, [&] { controls_.chargeProtectorOn = *on; });
    if (auto on = state.safetyDrainEnabled) take(Control::safetyDrainOn, [&] { controls_.safetyDrainOn = *on; });
    if (auto mode = state.safetyDrainTargetMode) {
        // Stays empty, which means automatic, for a mode other than "fixed" and also for a fixed
        // target outside 1 to 100.
        std::optional<std::int64_t> target;
        if (*mode == "fixed") {
            if (auto percent = state.safetyDrainTargetPercent; percent && isChargePercent(*percent)) target = *percent;
        }
        take(Control::safetyDrainTarget, [&] {
            controls_.safetyDrainTargetPercent = target;
            // The other controls are only shown from a readback; this one is also written to the
            // stored intent.
            c_.intent.safetyDrainTargetPercent.set(target);
        });
    }
    if (auto on = state.heatProtectionEnabled)
        take(Control::heatProtectionOn, [&] { controls_.heatProtectionOn = *on; });
    if (auto temperature = state.maxBatteryTemp; temperature && isBatteryTemperature(*temperature))
        take(Control::heatMaxTemp, [&] { controls_.heatMaxTemp = *temperature; });
}

// A policy the daemon stored but could not write to the SMC is not in force, however the daemon
// answered the send that carried it: the page says so until a later pass succeeds.
void BatteryPolicyModel::noteHardwareVerdict(const shared::PowerPolicyState& state) {
    c_.intent.noteChargeApply(state);
}

// --- What the user does. ---

void BatteryPolicyModel::setFeature(PowerFeature feature, bool isOn) {
    struct Row {
        PowerFeature feature;
        bool BatteryPolicyControls::*field;
        Control control;
    };
    static constexpr Row rows[] = {
        {PowerFeature::chargeLimit, &BatteryPolicyControls::chargeLimitOn, Control::chargeLimitOn},
        {PowerFeature::chargeProtector, &BatteryPolicyControls::chargeProtectorOn, Control::chargeProtectorOn},
        {PowerFeature::safetyDrain, &BatteryPolicyControls::safetyDrainOn, Control::safetyDrainOn},
        {PowerFeature::heatProtection, &BatteryPolicyControls::heatProtectionOn, Control::heatProtectionOn},
    };
    for (const Row& row : rows) {
        if (row.feature != feature) continue;
        controls_.*row.field = isOn;
        // Marked before the send takes its stamp, so the change counts as part of that send: if
        // the daemon refuses it, the readback may put the old value back. A change made after the
        // stamp is kept.
        userChanged(row.control);
        applyBatteryConfig("feature-toggle-" + std::to_string(static_cast<std::int64_t>(feature)));
        changed();
        return;
    }
}

void BatteryPolicyModel::setChargeLimit(double value, SliderPhase phase) {
    // The slider keeps the raw value and only the snapped one is sent. Dragging through 74, 76, 78
    // and 81 sends 70 and then 80 once.
    controls_.chargeLimit = value;
    userChanged(Control::chargeLimit);
    const std::int64_t limit = normalizedChargeLimit();
    if (phase == SliderPhase::dragging) {
        if (dragSentLimit_ != limit) {
            dragSentLimit_ = limit;
            applyChargeLimitImmediately("charge-limit-change");
        }
    } else {
        // Releasing the slider at a limit the drag already sent does not send it twice. Clearing
        // the memory lets the next drag send that same limit again, and a change without dragging
        // is sent because nothing is remembered.
        const bool sentWhileDragging = dragSentLimit_ == limit;
        dragSentLimit_.reset();
        if (!sentWhileDragging) applyChargeLimitImmediately("charge-limit-change");
    }
    changed();
}

void BatteryPolicyModel::setHeatMaxTemp(double value) {
    controls_.heatMaxTemp = value;
    userChanged(Control::heatMaxTemp);
    // Changing the temperature waits for a quiet time and leaves the charge limit's switch alone.
    scheduleBatteryConfigApply("battery-max-temp-change", ChargeLimitSwitch::keep);
    changed();
}

bool BatteryPolicyModel::selectSafetyDrainTarget(std::optional<std::int64_t> target) {
    if (!supportsBatteryControl()) return false;
    controls_.safetyDrainTargetPercent = target;
    // Choosing a target also switches on the drain and the charge limit, and all three are marked
    // so an older readback can't undo part of the choice.
    controls_.chargeLimitOn = true;
    controls_.safetyDrainOn = true;
    userChanged(Control::safetyDrainTarget);
    userChanged(Control::chargeLimitOn);
    userChanged(Control::safetyDrainOn);
    applyBatteryConfig(target ? "safety-drain-fixed-" + std::to_string(*target) + "-selected"
                              : std::string("safety-drain-auto-selected"));
    changed();
    return true;
}

// --- Sends. ---

void BatteryPolicyModel::applyBatteryConfig(const std::string& reason) {
    if (!supportsBatteryControl()) return;
    // Stored at once, so the user's choice survives even while the send waits its turn.
    writeIntent();
    if (sendInFlight_) {
        // Only the reason is kept. The next send takes the controls as they stand then, so two
        // toggles made during a send go out together under the later reason.
        nextSend_ = reason;
        changed();
        return;
    }
    startSend(reason);
}

void BatteryPolicyModel::scheduleBatteryConfigApply(const std::string& reason, ChargeLimitSwitch chargeLimit) {
    if (!supportsBatteryControl()) return;
    if (chargeLimit == ChargeLimitSwitch::switchOn) {
        controls_.chargeLimitOn = true;
        userChanged(Control::chargeLimitOn);
    }
    if (syncReadInFlight_) {
        holdUntilReadback({reason, true});
        changed();
        return;
    }
    // With all four switches off, no delayed send is set up. Switching the last one off still
    // reaches the daemon, because setFeature() sends directly.
    if (!hasBatteryPolicyEnabled()) {
        changed();
        return;
    }
    cancelPendingApply();
    const std::uint64_t token = ++pendingToken_;
    // Each call replaces the token, so only the last one within the quiet time sends: if 5 is
    // followed by 6, the timer for 5 finds 6 here and returns.
    pendingApply_ = token;
    c_.mainQueue.asyncAfter(quietTime, [weak = anchor_.weak(), token, reason] {
        Anchor::with(weak, [&](BatteryPolicyModel& self) {
            if (self.pendingApply_ != token) return;  // cancelled or replaced
            self.pendingApply_.reset();
            self.applyBatteryConfig(reason);
            self.changed();
        });
    });
    changed();
}

void BatteryPolicyModel::applyChargeLimitImmediately(const std::string& reason) {
    if (!supportsBatteryControl()) return;
    // The immediate send carries the whole configuration, so a delayed one still waiting would
    // only repeat it.
    cancelPendingApply();
    controls_.chargeLimitOn = true;
    userChanged(Control::chargeLimitOn);
    if (syncReadInFlight_) {
        holdUntilReadback({reason, false});
        changed();
        return;
    }
    applyBatteryConfig(reason);
    changed();
}

void BatteryPolicyModel::writeIntent() {
    auto& intent = c_.intent;
    intent.batteryLimitEnabled.set(controls_.chargeLimitOn);
    // The snapped limit is stored, the same one requestedConfiguration() sends, while the control
    // keeps the slider's 84 where this stores 80.
    intent.chargeLimit.set(normalizedChargeLimit());
    intent.chargeProtectorEnabled.set(controls_.chargeProtectorOn);
    intent.chargeProtectorDropPercent.set(chargeProtectorDropPercent);
    intent.safetyDrainEnabled.set(controls_.safetyDrainOn);
    intent.safetyDrainTargetPercent.set(controls_.safetyDrainTargetPercent);
    intent.heatProtectionEnabled.set(controls_.heatProtectionOn);
    intent.maxBatteryTemp.set(controls_.heatMaxTemp);
}

controlcore::BatteryConfiguration BatteryPolicyModel::requestedConfiguration() const {
    return {
        .enabled = controls_.chargeLimitOn,
        .limit = normalizedChargeLimit(),
        .chargeProtector = controls_.chargeProtectorOn,
        .heat = controls_.heatProtectionOn,
        .maxTemp = controls_.heatMaxTemp,
        .safetyDrain = controls_.safetyDrainOn,
        .safetyDrainTarget = controls_.safetyDrainTargetPercent,
    };
}

void BatteryPolicyModel::startSend(const std::string& reason) {
    ++sendSequence_;
    const ReadbackStamp stamp = stampNow();
    // Flag and status are set before the call, so an answer delivered from inside it would not be
    // overwritten afterwards.
    sendInFlight_ = true;
    applyStatus_ = ApplyStatus::sending;
    const bool sent = c_.daemon.sendBatteryConfiguration(
        reason, requestedConfiguration(), [weak = anchor_.weak(), stamp](ConfigurationOutcome outcome) {
            Anchor::with(weak, [&](BatteryPolicyModel& self) { self.sendAnswered(outcome, stamp); });
        });
    if (!sent) {
        // Nothing went out, so the flag has to be cleared here, or later requests would queue
        // behind a send that never happened.
        sendInFlight_ = false;
        applyStatus_ = ApplyStatus::notSent;
    }
    changed();
}

void BatteryPolicyModel::sendAnswered(ConfigurationOutcome outcome, const ReadbackStamp& stamp) {
    // Read whatever the answer was: the daemon decides what is in force.
    c_.daemon.readPowerPolicyState(
        [weak = anchor_.weak(), outcome, stamp](const std::optional<shared::PowerPolicyState>& state) {
            Anchor::with(weak, [&](BatteryPolicyModel& self) { self.sendReadBack(outcome, stamp, state); });
        });
}

void BatteryPolicyModel::sendReadBack(ConfigurationOutcome outcome, const ReadbackStamp& stamp,
                                      const std::optional<shared::PowerPolicyState>& state) {
    if (state) {
        // Accepted, or not heard: the controls keep the user's values. Refused, or only
        // partly applied: they show what the daemon holds instead.
        const bool showDaemonsValues =
            outcome == ConfigurationOutcome::refused || outcome == ConfigurationOutcome::partial;
        // Even when the battery fields are skipped, the verdict, external power, hardware answer
        // and drain are updated. Without a state the controls stay as they are and the status
        // comes from the outcome alone.
        applyReadback(*state, showDaemonsValues ? ReadbackFields::all : ReadbackFields::skipBattery, stamp);
    }
    applyStatus_ = statusOf(outcome);
    sendInFlight_ = false;
    if (nextSend_) {
        const std::string reason = std::move(*nextSend_);
        nextSend_.reset();
        // The readback above may have put the daemon's values into controls the user had not
        // touched since, so the intent is written again to match what is about to be sent.
        writeIntent();
        startSend(reason);
    }
    changed();
}

void BatteryPolicyModel::holdUntilReadback(HeldSend send) {
    // An immediate send held before stays immediate.
    if (heldSend_ && !heldSend_->afterQuietTime) send.afterQuietTime = false;
    // Only one send is held, and the newest reason replaces the older one.
    heldSend_ = std::move(send);
}

void BatteryPolicyModel::releaseHeldSend() {
    if (!heldSend_) return;
    // Taken out and cleared first, so a request held from inside the calls below would not be
    // wiped.
    HeldSend held = std::move(*heldSend_);
    heldSend_.reset();
    if (held.afterQuietTime) {
        // Whether to switch the limit on was settled when the send was held, so the switch is kept
        // here.
        scheduleBatteryConfigApply(held.reason, ChargeLimitSwitch::keep);
    } else {
        applyBatteryConfig(held.reason);
    }
}

void BatteryPolicyModel::cancelPendingApply() {
    // The timer itself isn't withdrawn; it still fires, finds its token gone and does nothing.
    pendingApply_.reset();
}

}  // namespace quillmar::power
