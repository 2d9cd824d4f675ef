#include "Quillmar/FanCurve/ThermalManagerFanConfigurationSender.h"

#include <utility>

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
        [](controlcore::DaemonClient& client) -> std::optional<shared::EvidenceEvent> {
            // Newest first: a return to the system's control after a refused curve ends the refusal.
            const auto events = shared::EvidenceEvent::listFromReply(client.getEvidenceEvents(1, "fan."));
            if (!events || events->empty()) return std::nullopt;
            return events->front();
        },
        std::move(done));
}

}  // namespace quillmar::fanpage
