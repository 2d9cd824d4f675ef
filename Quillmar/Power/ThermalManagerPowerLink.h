#pragma once

#include <string>

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/ControlCore/ThermalManager.h"
#include "Quillmar/Power/PowerDaemonLink.h"

namespace quillmar::power {

// The app's link: battery sends take the thermal manager's apply path (the one that also
// reads the daemon's settings back after a refusal); reads and alert settings go through the
// daemon client's queue. Both must outlive the link.
class ThermalManagerPowerLink final : public PowerDaemonLink {
public:
    ThermalManagerPowerLink(controlcore::ThermalManager& manager, controlcore::DaemonClient& daemon);

    bool sendBatteryConfiguration(const std::string& reason, OutcomeHandler done) override;
    void readPowerPolicyState(StateHandler done) override;
    void readCloudAlertSettings(AlertSettingsHandler done) override;
    void saveCloudAlertSettings(const AlertSettingsRequest& request, AlertSaveHandler done) override;

private:
    controlcore::ThermalManager& manager_;
    controlcore::DaemonClient& daemon_;
};

}  // namespace quillmar::power
