/*
 * Builds each webhook settings error through a factory that sets the kind and only the payload
 * which that kind uses. description() picks detail or secretStoreError by kind, so an error filled
 * in by hand must keep them in step.
 */
#include "daemon/service/CloudAlertSettingsError.h"

#include <utility>

namespace quillmar::service {

CloudAlertSettingsError CloudAlertSettingsError::persistenceFailed(std::string detail) {
    CloudAlertSettingsError error;
    error.kind = Kind::persistenceFailed;
    error.detail = std::move(detail);
    return error;
}

CloudAlertSettingsError CloudAlertSettingsError::invalidUserId() {
    CloudAlertSettingsError error;
    error.kind = Kind::invalidUserId;
    return error;
}

CloudAlertSettingsError CloudAlertSettingsError::invalidWebhookURL() {
    CloudAlertSettingsError error;
    error.kind = Kind::invalidWebhookURL;
    return error;
}

CloudAlertSettingsError CloudAlertSettingsError::invalidInterval() {
    CloudAlertSettingsError error;
    error.kind = Kind::invalidInterval;
    return error;
}

CloudAlertSettingsError CloudAlertSettingsError::secretStoreFailed(KeychainSecretStoreError secretStoreError) {
    CloudAlertSettingsError error;
    error.kind = Kind::secretStoreFailed;
    error.secretStoreError = std::move(secretStoreError);
    return error;
}

std::string CloudAlertSettingsError::description() const {
    switch (kind) {
        case Kind::persistenceFailed:
            return "cloud alert settings persistence failed: " + detail;
        case Kind::invalidUserId:
            return "invalid user id";
        case Kind::invalidWebhookURL:
            return "webhook URL must be an HTTPS URL";
        case Kind::invalidInterval:
            // The bounds are written out as text and have to follow the interval limits in
            // CloudAlertSettingsStore when those change.
            return "heartbeat interval must lie between 60 and 86400 seconds";
        case Kind::secretStoreFailed:
            return secretStoreError.description();
    }
    // Reached only if kind holds a value outside the enumerators. Leaving out a default case lets
    // the compiler warn when a new kind is not handled.
    return "cloud alert settings failed";
}

}  // namespace quillmar::service
