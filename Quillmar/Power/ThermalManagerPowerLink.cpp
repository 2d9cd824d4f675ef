#include "Quillmar/Power/ThermalManagerPowerLink.h"

#include <utility>

namespace quillmar::power {

using controlcore::DaemonClient;

ThermalManagerPowerLink::ThermalManagerPowerLink(controlcore::ThermalManager& manager, DaemonClient& daemon)
    : manager_(manager), daemon_(daemon) {}

bool ThermalManagerPowerLink::sendBatteryConfiguration(const std::string& reason,
                                                       const controlcore::BatteryConfiguration& configuration,
                                                       OutcomeHandler done) {
    return manager_.sendBatteryConfigurationNow(reason, configuration, std::move(done));
}

void ThermalManagerPowerLink::readPowerPolicyState(ReplyHandler done) {
    daemon_.submit<Reply>(
        "", [](DaemonClient& client) { return client.getPowerPolicyState(); }, std::move(done));
}

void ThermalManagerPowerLink::readCloudAlertSettings(ReplyHandler done) {
    daemon_.submit<Reply>(
        "", [](DaemonClient& client) { return client.getCloudAlertSettings(); }, std::move(done));
}

void ThermalManagerPowerLink::saveCloudAlertSettings(const AlertSettingsRequest& request, ReplyHandler done) {
    daemon_.submit<Reply>(
        "",
        [request](DaemonClient& client) {
            return client.setCloudAlertSettingsResponse(request.enabled, request.userID, request.webhookURL,
                                                        request.intervalSeconds);
        },
        std::move(done));
}

}  // namespace quillmar::power
