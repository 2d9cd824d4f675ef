#pragma once

#include <string>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"
#include "platform/core/Clock.h"

namespace quillmar::fanpage {

// Sends through the central state object's own fan apply, so the page's changes take the
// same path (and the same read-back after a refusal) as every other fan configuration.
class ThermalManagerFanConfigurationSender final : public FanConfigurationSender {
public:
    // `clock` dates the daemon's decisions against now.
    ThermalManagerFanConfigurationSender(controlcore::ThermalManager& manager, controlcore::DaemonClient& daemon,
                                         const platform::Clock& clock)
        : manager_(manager), daemon_(daemon), clock_(clock) {}

    bool send(const std::string& reason, const controlcore::FanConfiguration& configuration,
              Completion completion) override;
    void readLatestFanDecision(DecisionHandler done) override;

private:
    controlcore::ThermalManager& manager_;
    controlcore::DaemonClient& daemon_;
    const platform::Clock& clock_;
};

}  // namespace quillmar::fanpage
