#pragma once

#include <string>

#include "daemon/service/KeychainSecretStoreError.h"

namespace quillmar::service {

// Why the webhook alert settings could not be saved or cleared. `secretStoreFailed` carries
// the secret store's own error unchanged; the socket answers a failed save or removal of the
// secret as settings that were not saved ("ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE") and any
// other as an error of an unknown kind ("ERR_CLOUD_ALERT_SETTINGS_UNKNOWN").
struct CloudAlertSettingsError {
    enum class Kind { persistenceFailed, invalidUserId, invalidWebhookURL, invalidInterval, secretStoreFailed };

    Kind kind = Kind::persistenceFailed;
    std::string detail;                         // for persistenceFailed
    KeychainSecretStoreError secretStoreError;  // for secretStoreFailed

    static CloudAlertSettingsError persistenceFailed(std::string detail);
    static CloudAlertSettingsError invalidUserId();
    static CloudAlertSettingsError invalidWebhookURL();
    static CloudAlertSettingsError invalidInterval();
    static CloudAlertSettingsError secretStoreFailed(KeychainSecretStoreError error);

    std::string description() const;
};

}  // namespace quillmar::service
