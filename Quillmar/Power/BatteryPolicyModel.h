#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/ChangeSignal.h"
#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/ControlCore/BatteryCareState.h"
#include "Quillmar/ControlCore/ConfigurationOutcome.h"
#include "Quillmar/ControlCore/DaemonConnectionState.h"
#include "Quillmar/ControlCore/HardwareCapabilityStore.h"
#include "Quillmar/Power/BatteryPolicyControls.h"
#include "Quillmar/Power/PowerDaemonLink.h"
#include "Quillmar/Power/PowerFeature.h"
#include "Quillmar/Power/SafetyDrainMonitor.h"
#include "platform/core/DispatchQueue.h"
#include "shared/DaemonLink/HardwareAnswer.h"

namespace quillmar::power {

// The battery half of the power page: the controls (charge limit, charge protector, safety
// drain with its target, heat protection), filled first from the user's stored intent and
// then from the daemon's power policy state, and the sends that hand the whole policy to
// the daemon, at once or after a short quiet time, each followed by a read of what the
// daemon now holds.
//
// What the user sets is never lost to an answer that was already on its way: one send is
// out at a time and the newest values follow it; a read that was asked for before the user
// changed a control, or before a send, leaves that control alone; and a change made while
// the page is still reading the daemon is sent as soon as the read is in. Only the daemon's
// "ok" counts as applied. Reading back never sends anything. Main queue only.
class BatteryPolicyModel {
public:
    enum class SliderPhase { dragging, released };
    enum class ReadbackFields { all, skipBattery };
    enum class ChargeLimitSwitch { keep, switchOn };
    // What became of the last send.
    // `notInForce`: the daemon holds the policy but could not carry it to the hardware;
    // `notReleased`: every charge feature is off, but the hardware did not let go of the limit;
    // `awaitingHardware`: it took the policy and has not yet said that the hardware did.
    enum class ApplyStatus {
        idle,
        sending,
        applied,
        partial,
        rejected,
        unreachable,
        notSent,
        notInForce,
        notReleased,
        awaitingHardware
    };

    // A burst of changes closer together than this goes out as one send.
    static constexpr std::chrono::milliseconds quietTime{300};
    // The charge protector's drop, the same in every send.
    static constexpr std::int64_t chargeProtectorDropPercent = 5;

    struct Collaborators {
        controlcore::BatteryCareState& intent;  // the user's persisted battery intent
        const controlcore::HardwareCapabilityStore& capabilities;
        PowerDaemonLink& daemon;
        platform::DispatchQueue& mainQueue;  // its clock times the quiet time
        SafetyDrainMonitor& drain;           // takes the drain fields of every readback
        // Whether the daemon answers; none: taken as answering.
        const controlcore::DaemonConnectionState* connection = nullptr;
    };

    explicit BatteryPolicyModel(Collaborators collaborators);

    BatteryPolicyModel(const BatteryPolicyModel&) = delete;
    BatteryPolicyModel& operator=(const BatteryPolicyModel&) = delete;

    // `handler` runs after every change of what the model shows.
    base::Subscription subscribe(std::function<void()> handler) const;

    const BatteryPolicyControls& controls() const { return controls_; }
    // Features 15, 17, 18 and 19; any other id reads as off.
    bool isFeatureOn(PowerFeature feature) const;
    // The limit as it is sent: to the nearest ten, 50 to 100.
    std::int64_t normalizedChargeLimit() const { return normalizedChargeLimit(controls_.chargeLimit); }
    static std::int64_t normalizedChargeLimit(double chargeLimit);
    bool hasBatteryPolicyEnabled() const;
    // From the start of a read of the daemon's state until it is in.
    bool isSyncingReadback() const { return syncReadInFlight_; }
    bool hasPendingApply() const { return pendingApply_.has_value(); }
    // A send on its way comes first; then a policy the hardware did not take, whatever the
    // daemon answered the send.
    ApplyStatus applyStatus() const;
    // The text key of a status ("power.apply.status.applied" …); empty for idle.
    static std::string_view applyStatusKey(ApplyStatus status);
    // The daemon's words for why the hardware did not take the policy; empty unless the battery
    // state's verdict, which every page shares, says it refused.
    const std::string& hardwareRefusal() const;
    // The battery's own reason for a refusal in plain words (a firmware that keeps only some
    // thresholds), to show beside it; empty when there is none.
    const std::string& shownRefusalReason() const { return c_.intent.chargeVerdict.value().shownReason(); }
    // Whether the adapter is connected, as the daemon's newest readback said; empty before one.
    std::optional<bool> externalPowerConnected() const { return externalPowerConnected_; }
    // The charge limit is on and the hardware follows it: off while the daemon reports that it
    // could not carry the policy to the hardware.
    bool chargeLimitInForce() const { return controls_.chargeLimitOn && hardwareRefusal().empty(); }
    // Charging is held by a policy switched on (limit, protector or drain).
    bool chargePolicyOn() const {
        return controls_.chargeLimitOn || controls_.chargeProtectorOn || controls_.safetyDrainOn;
    }
    // Every charge feature is off, and the hardware refused to hand charging back: the limit is
    // still held.
    bool releaseRefused() const { return !chargePolicyOn() && !hardwareRefusal().empty(); }
    // The daemon does not answer: nothing can be sent, and what the page shows may be out of date.
    bool daemonOutage() const { return c_.connection && c_.connection->isOutage(); }
    // The daemon answers but the Mac's hardware does not: it knows a battery is there but cannot
    // read its charge, as its newest readback said, or the hardware last answered longer ago than
    // the daemon's passes allow (a read hanging until it gives up). Whether the policy holds and
    // what the charge is now are unknown.
    bool hardwareSilent() const;
    // How long ago the hardware last answered, where the daemon says so.
    std::optional<std::chrono::seconds> hardwareAnswerAge() const;
    // The controls take input: the Mac lets the daemon control charging and the daemon answers.
    bool controlsAvailable() const { return batteryControlsExecutable() && !daemonOutage(); }

    // The Mac lets the daemon control charging: without it nothing is sent.
    bool batteryControlsExecutable() const;
    // Drawn at full strength: while the hardware profile is still loading, and where the
    // controls work.
    bool batteryControlsPresented() const;

    // --- Filling the controls. ---
    void primePowerControlsFromStoredSettings();
    // Reads the daemon's state and applies all of it (one read at a time).
    void syncPowerReadback();
    // The periodic read while the page is shown: applies what the user has not changed since
    // it was asked for, and holds back no send. Dropped while one is on its way.
    void refreshPowerReadback();
    // Applies one power policy state as if it had just been read.
    void applyPowerReadback(const shared::PowerPolicyState& state, ReadbackFields fields);

    // --- What the user does. ---
    // A row's switch (15, 17, 18 or 19): stored, then the whole policy is sent.
    void setFeature(PowerFeature feature, bool isOn);
    // The charge limit slider: while dragging a send goes out for each new step, one at a
    // time; on release (or a tap on a mark) the final value goes out unless it already has.
    void setChargeLimit(double value, SliderPhase phase);
    // The heat temperature slider: sent after the quiet time.
    void setHeatMaxTemp(double value);
    // The safety drain target sheet's choice (empty: automatic): switches the charge limit
    // and the safety drain on and sends. False when ignored (no battery control): the sheet
    // stays open.
    bool selectSafetyDrainTarget(std::optional<std::int64_t> target);

    // --- Sends. `reason` names the trigger in the daemon's log; it changes nothing sent. ---
    // Writes the controls into the stored intent and sends the policy now.
    void applyBatteryConfig(const std::string& reason);
    // Sends after the quiet time, unless every battery feature is off.
    void scheduleBatteryConfigApply(const std::string& reason, ChargeLimitSwitch chargeLimit);
    // Switches the charge limit on and sends now, dropping a send that waits for quiet.
    void applyChargeLimitImmediately(const std::string& reason);

private:
    using Anchor = base::WeakAnchor<BatteryPolicyModel>;

    // Each control the user or a readback changes, for telling a user's change from an
    // answer that predates it.
    enum class Control : std::size_t {
        chargeLimitOn,
        chargeProtectorOn,
        safetyDrainOn,
        heatProtectionOn,
        chargeLimit,
        heatMaxTemp,
        safetyDrainTarget,
        count,
    };
    // When a readback was asked for: the user's changes and the sends made by then.
    struct ReadbackStamp {
        std::uint64_t edits = 0;
        std::uint64_t sends = 0;
    };
    // A send the page held back while it read the daemon.
    struct HeldSend {
        std::string reason;
        bool afterQuietTime = false;
    };

    bool supportsBatteryControl() const;
    void userChanged(Control control) { editedAt_[static_cast<std::size_t>(control)] = ++editGeneration_; }
    bool changedSince(Control control, const ReadbackStamp& stamp) const {
        return editedAt_[static_cast<std::size_t>(control)] > stamp.edits;
    }
    ReadbackStamp stampNow() const { return {editGeneration_, sendSequence_}; }
    void applyReadback(const shared::PowerPolicyState& state, ReadbackFields fields, const ReadbackStamp& stamp);
    void applyBatteryReadback(const shared::PowerPolicyState& state, const ReadbackStamp& stamp);
    void writeIntent();
    // The policy the controls ask for, as it goes to the daemon.
    controlcore::BatteryConfiguration requestedConfiguration() const;
    void startSend(const std::string& reason);
    void sendAnswered(controlcore::ConfigurationOutcome outcome, const ReadbackStamp& stamp);
    void sendReadBack(controlcore::ConfigurationOutcome outcome, const ReadbackStamp& stamp,
                      const std::optional<shared::PowerPolicyState>& state);
    void holdUntilReadback(HeldSend send);
    void releaseHeldSend();
    void cancelPendingApply();
    // Everything of the model that the page draws.
    struct Shown {
        BatteryPolicyControls controls;
        std::optional<bool> externalPowerConnected;
        ApplyStatus applyStatus = ApplyStatus::idle;
        std::string hardwareRefusal;
        bool daemonOutage = false;
        bool hardwareSilent = false;
        // While silent, how long: the page says since when, one readback at a time.
        std::optional<std::chrono::seconds> silentFor;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown() const;
    void changed();
    // For what comes unasked (the periodic readback, the connection's checks, a verdict): a page
    // redrawn in whole every two seconds with the same figures costs more than all the rest of
    // its idle work.
    void changedIfShownDiffers();
    void noteHardwareVerdict(const shared::PowerPolicyState& state);

    Collaborators c_;
    BatteryPolicyControls controls_;
    std::optional<bool> externalPowerConnected_;
    bool hardwareSilent_ = false;
    shared::HardwareAnswer hardwareAnswer_;
    // Redraws once the readings in hand go stale, though no readback comes meanwhile.
    void redrawWhenStale();
    std::uint64_t staleRedrawToken_ = 0;
    ApplyStatus applyStatus_ = ApplyStatus::idle;

    std::uint64_t editGeneration_ = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(Control::count)> editedAt_{};
    std::uint64_t sendSequence_ = 0;

    bool syncReadInFlight_ = false;
    bool refreshReadInFlight_ = false;
    std::vector<base::Subscription> connectionSubscriptions_;
    base::Subscription verdictSubscription_;
    std::optional<HeldSend> heldSend_;
    std::optional<Shown> lastShown_;  // as of the last announcement
    bool sendInFlight_ = false;
    std::optional<std::string> nextSend_;        // the send that follows the one in flight
    std::optional<std::uint64_t> pendingApply_;  // the waiting delayed send's token
    std::uint64_t pendingToken_ = 0;
    std::optional<std::int64_t> dragSentLimit_;  // the step the current drag last sent

    base::ChangeSignal revision_;
    Anchor anchor_{this};  // last: answers still on their way stop reaching this once it goes
};

}  // namespace quillmar::power
