/*
 * Carries the power page's requests to two places: battery sends go to the thermal manager, while
 * reads and alert settings become jobs submitted to the daemon client. Each job makes one client
 * call and turns the reply into a typed value, which is the type `done` is submitted with.
 */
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

void ThermalManagerPowerLink::readPowerPolicyState(StateHandler done) {
    daemon_.submit<std::optional<shared::PowerPolicyState>>(
        "",
        [](DaemonClient& client) {
            return shared::PowerPolicyState::fromStateReply(client.getPowerPolicyStateReply());
        },
        std::move(done));
}

// No reply becomes an empty optional before any parsing, so fromReply is only handed a reply that
// exists.
void ThermalManagerPowerLink::readCloudAlertSettings(AlertSettingsHandler done) {
    daemon_.submit<std::optional<shared::CloudAlertSettings>>(
        "",
        [](DaemonClient& client) -> std::optional<shared::CloudAlertSettings> {
            const auto reply = client.getCloudAlertSettings();
            return reply ? shared::CloudAlertSettings::fromReply(*reply) : std::nullopt;
        },
        std::move(done));
}

// The job captures the request by copy, because the caller's reference need not last until a
// queued job runs.
void ThermalManagerPowerLink::saveCloudAlertSettings(const AlertSettingsRequest& request, AlertSaveHandler done) {
    daemon_.submit<shared::CloudAlertSettingsAnswer>(
        "",
        [request](DaemonClient& client) {
            return shared::CloudAlertSettingsAnswer::fromReply(client.setCloudAlertSettingsResponse(
                request.enabled, request.userID, request.webhookURL, request.intervalSeconds));
        },
        std::move(done));
}

}  // namespace quillmar::power
