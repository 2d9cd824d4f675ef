#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/FanConfiguration.h"
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"
#include "shared/DaemonLink/EvidenceEvent.h"

namespace quillmar::fanpage {

// The page's one way to the daemon: hands a fan configuration over as "set_fan_config". The
// exchange runs off the main queue.
class FanConfigurationSender {
public:
    using Completion = std::function<void(const controlcore::FanConfigurationAnswer&)>;

    virtual ~FanConfigurationSender() = default;

    // Sends `configuration`'s mode, curves and flags under its profile's name. True when sent:
    // `completion` then runs once on the main queue. False when nothing was sent (shutting
    // down, or no safe fan control): the completion never runs.
    virtual bool send(const std::string& reason, const controlcore::FanConfiguration& configuration,
                      Completion completion) = 0;

    // The daemon's newest decision about the fans ("get_evidence_events" of the "fan."
    // policies): whether the hardware took what it was asked. `done` runs once on the main
    // queue, with nothing when the daemon did not answer or has made no such decision.
    using DecisionHandler = std::function<void(const std::optional<shared::EvidenceEvent>&)>;
    virtual void readLatestFanDecision(DecisionHandler done) = 0;
};

}  // namespace quillmar::fanpage
