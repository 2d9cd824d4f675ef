#pragma once

#include <optional>
#include <string>

#include "shared/DaemonLink/EvidenceEvent.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::controlcore {

// Whether the Mac took a setting the daemon holds, as the daemon's newest word on it says. The
// daemon stores a setting at once and carries it to the hardware afterwards, so its "ok" to a
// send says nothing about the hardware; only its later record does. Every card and page that
// says a setting is applied reads this, through the state object that holds it.
struct SettingVerdict {
    enum class State {
        unconfirmed,  // the daemon has not said yet (or not since the last send)
        inForce,      // its newest record says the hardware took it
        refused,      // its newest record says the hardware did not
    };

    State state = State::unconfirmed;
    // The daemon's own words for a refusal, for the logs and the detail lines; the pages say it
    // in the user's language.
    std::string reason;
    // Unconfirmed because a change was sent that the daemon has not yet recorded carrying to
    // the hardware: until then nothing the daemon said before counts for it.
    bool awaitingRecord = false;
    // The reason is the machine's own refusal in plain words (a driver's or a battery
    // firmware's, as the daemon put it), which the pages show beside the refusal; otherwise it
    // is the daemon's codes, which stay in its log.
    bool reasonInWords = false;

    bool inForce() const { return state == State::inForce; }
    bool refused() const { return state == State::refused; }
    // The reason to show a person beside a refusal; empty when there is none in plain words.
    const std::string& shownReason() const;

    // The charge policy's verdict in a power-policy state ("last_charge_apply"): nothing when
    // the state does not say.
    static std::optional<SettingVerdict> ofChargeApply(const shared::PowerPolicyState& policy);
    // The fan curve's verdict in the daemon's newest fan decision: in force when the curve (or
    // its heat override) reached the fans, refused when it did not, unconfirmed for any other
    // decision (a return to the system's control ends a refusal).
    static SettingVerdict ofFanDecision(const shared::EvidenceEvent& decision);
    // A decision about the fan curve or its heat override ("fan.curve", "fan.survival_override").
    static bool isCurveDecision(const shared::EvidenceEvent& decision);

    friend bool operator==(const SettingVerdict&, const SettingVerdict&) = default;
};

}  // namespace quillmar::controlcore
