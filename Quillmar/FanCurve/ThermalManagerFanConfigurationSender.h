#pragma once

#include <string>

#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/FanCurve/FanConfigurationSender.h"

namespace quillmar::fanpage {

// Sends through the central state object's own fan apply, so the page's changes take the
// same path (and the same read-back after a refusal) as every other fan configuration.
class ThermalManagerFanConfigurationSender final : public FanConfigurationSender {
public:
    explicit ThermalManagerFanConfigurationSender(controlcore::ThermalManager& manager) : manager_(manager) {}

    bool send(const std::string& reason, const controlcore::FanConfiguration& configuration,
              Completion completion) override;

private:
    controlcore::ThermalManager& manager_;
};

}  // namespace quillmar::fanpage
