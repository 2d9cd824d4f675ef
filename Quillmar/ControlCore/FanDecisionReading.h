#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // The policies whose rows are fan decisions, and the curve's.
    static constexpr const char* kFanPolicyPrefix = "fan.";
    static constexpr const char* kCurvePolicy = "fan.curve";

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

    // The daemon's records as a reader reaches them: the log's rows of a policy prefix, newest
    // first, and the power-policy state.
    struct Source {
        std::function<std::optional<std::vector<shared::EvidenceEvent>>(std::int64_t limit, const std::string& prefix)>
            events;
        std::function<std::optional<shared::PowerPolicyState>()> policy;
    };
    // The decisive fan decision read through `source`: the newest fan decision (`newest` when the
    // caller has read it already), and only where that asks for them, the curve's newest row and
    // the policy.
    static std::optional<shared::EvidenceEvent> read(const Source& source, platform::Clock::WallTime now,
                                                     std::optional<shared::EvidenceEvent> newest = std::nullopt);
};

}  // namespace quillmar::controlcore
