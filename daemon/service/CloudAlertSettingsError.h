#pragma once

#include <string>

#include "daemon/service/KeychainSecretStoreError.h"

namespace quillmar::service {

// Why the webhook alert settings could not be saved or cleared. `secretStoreFailed` carries
// the secret store's own error unchanged; the socket answers it like any error of an
// unknown kind ("ERR_CLOUD_ALERT_SETTINGS_UNKNOWN").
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
