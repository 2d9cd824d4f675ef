#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Quillmar/ControlCore/BatteryConfiguration.h"
#include "Quillmar/ControlCore/ConfigurationOutcome.h"
#include "shared/DaemonLink/CloudAlertSettingsReply.h"
#include "shared/DaemonLink/PowerPolicyState.h"

namespace quillmar::power {

// The power page's exchanges with the daemon. Every answer arrives on the main queue, once;
// nothing here blocks its caller. The app's link goes through the thermal manager and the
// daemon client; tests answer by hand.
class PowerDaemonLink {
public:
    using StateHandler = std::function<void(const std::optional<shared::PowerPolicyState>&)>;
    using AlertSettingsHandler = std::function<void(const std::optional<shared::CloudAlertSettings>&)>;
    using AlertSaveHandler = std::function<void(const shared::CloudAlertSettingsAnswer&)>;
    using OutcomeHandler = std::function<void(controlcore::ConfigurationOutcome)>;

    // One "set_cloud_alert_settings" request.
    struct AlertSettingsRequest {
        bool enabled = false;
        std::string userID;
        std::string webhookURL;  // a secret: only the request carries it, nothing logs or stores it
        std::int64_t intervalSeconds = 300;
    };

    virtual ~PowerDaemonLink() = default;

    // Sends `configuration` ("set_battery_config"), also when the daemon confirmed the same one
    // before. True when it went out, and then `done` hears how the daemon took it; false when
    // nothing was sent (the app is shutting down, or the Mac has no battery control), and
    // `done` never runs.
    virtual bool sendBatteryConfiguration(const std::string& reason,
                                          const controlcore::BatteryConfiguration& configuration,
                                          OutcomeHandler done) = 0;
    // "get_power_policy_state": the state of an accepted reply, or of one that says the last
    // apply to the hardware failed; else nothing.
    virtual void readPowerPolicyState(StateHandler done) = 0;
    // "get_cloud_alert_settings": the settings of an accepted reply (the webhook address only
    // redacted), else nothing.
    virtual void readCloudAlertSettings(AlertSettingsHandler done) = 0;
    // "set_cloud_alert_settings": saved with what the daemon kept, refused with its code, or
    // unreachable.
    virtual void saveCloudAlertSettings(const AlertSettingsRequest& request, AlertSaveHandler done) = 0;
};

}  // namespace quillmar::power
