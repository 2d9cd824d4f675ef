#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"

#include <string>
#include <utility>

#include "Quillmar/ControlCore/FanDecisionReading.h"

namespace quillmar::fanpage {

bool ThermalManagerFanConfigurationSender::send(const std::string& reason,
                                                const controlcore::FanConfiguration& configuration,
                                                Completion completion) {
    return manager_.applyFanConfigurationNow(reason, configuration, std::move(completion));
}

void ThermalManagerFanConfigurationSender::readLatestFanDecision(DecisionHandler done) {
    // One read at a time: a page that asks again while the daemon is slow waits for this one.
    daemon_.submit<std::optional<shared::EvidenceEvent>>(
        "fan-page-decision",
        [&clock = clock_](controlcore::DaemonClient& client) -> std::optional<shared::EvidenceEvent> {
            // Newest first: a return to the system's control after a refused curve ends the refusal,
            // unless the curve's row stands for the curve the daemon runs again since.
            return controlcore::FanDecisionReading::read(
                {.events =
                     [&](std::int64_t limit, const std::string& prefix) {
                         return shared::EvidenceEvent::listFromReply(client.getEvidenceEvents(limit, prefix));
                     },
                 .policy = [&] { return shared::PowerPolicyState::fromStateReply(client.getPowerPolicyStateReply()); }},
                clock.now());
        },
        std::move(done));
}

}  // namespace quillmar::fanpage
