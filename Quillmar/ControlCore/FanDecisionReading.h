#pragma once

#include <chrono>
#include <optional>

#include "platform/core/Clock.h"
#include "shared/DaemonLink/EvidenceEvent.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::controlcore {

// Which of the daemon's fan decisions says whether the fans follow the curve now.
//
// The daemon's log keeps one row for a run of the same successful decision, for ten minutes
// from the row it kept. After the fans were handed back to the system (the daemon restarted,
// the hardware stopped answering), the curve it runs again at every tick leaves no new row
// while its row from before is that recent: the newest fan decision is then the hand-back,
// though the fans follow the curve. Where the daemon says it runs the fan policy for an app
// that holds the lease, a tick has run since the hand-back, and a success at that tick would
// have been folded into the curve's newest row, that row is the one that stands.
class FanDecisionReading {
public:
    // How long the daemon folds a repeated decision into the row it kept.
    static constexpr std::chrono::minutes kRepeatWindow{10};
    // Time for the daemon's once-a-second tick to have run after a decision.
    static constexpr std::chrono::seconds kTickGrace{3};
    // The trigger of the curve the tick applies.
    static constexpr const char* kTickTrigger = "policy_tick";

    struct Records {
        std::optional<shared::EvidenceEvent> newest;       // of every fan decision
        std::optional<shared::EvidenceEvent> newestCurve;  // of the curve's ("fan.curve")
        std::optional<shared::PowerPolicyState> policy;
        platform::Clock::WallTime now{};
    };

    // The newest fan decision, unless it is not about the curve and the curve's newest row
    // stands for the decisions since (see above).
    static std::optional<shared::EvidenceEvent> decisive(const Records& records);
    // Whether `newest` leaves the curve's newest row and the policy worth reading.
    static bool asksForTheCurvesRow(const std::optional<shared::EvidenceEvent>& newest);
};

}  // namespace quillmar::controlcore
