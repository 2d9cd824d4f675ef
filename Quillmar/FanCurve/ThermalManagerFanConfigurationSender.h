#pragma once

#include <string>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"

namespace quillmar::fanpage {

// Sends through the central state object's own fan apply, so the page's changes take the
// same path (and the same read-back after a refusal) as every other fan configuration.
class ThermalManagerFanConfigurationSender final : public FanConfigurationSender {
public:
    ThermalManagerFanConfigurationSender(controlcore::ThermalManager& manager, controlcore::DaemonClient& daemon)
        : manager_(manager), daemon_(daemon) {}

    bool send(const std::string& reason, const controlcore::FanConfiguration& configuration,
              Completion completion) override;
    void readLatestFanDecision(DecisionHandler done) override;

private:
    controlcore::ThermalManager& manager_;
    controlcore::DaemonClient& daemon_;
};

}  // namespace quillmar::fanpage
