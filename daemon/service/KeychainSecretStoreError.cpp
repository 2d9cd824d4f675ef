/*
 * Builds secret store errors and puts them into words. The two refusals, emptySecret and
 * invalidSecretEncoding, carry status 0 and no detail, while save and delete failures keep what
 * the caller supplies. For those two failures cloudAlertSettingsErrorResponse sends the
 * description to the client.
 */
#include "daemon/service/KeychainSecretStoreError.h"

#include <utility>

namespace quillmar::service {

KeychainSecretStoreError KeychainSecretStoreError::saveFailed(std::int32_t status, std::string detail) {
    return {Kind::saveFailed, status, std::move(detail)};
}

KeychainSecretStoreError KeychainSecretStoreError::deleteFailed(std::int32_t status, std::string detail) {
    return {Kind::deleteFailed, status, std::move(detail)};
}

KeychainSecretStoreError KeychainSecretStoreError::emptySecret() {
    return {Kind::emptySecret, 0, {}};
}

KeychainSecretStoreError KeychainSecretStoreError::invalidSecretEncoding() {
    return {Kind::invalidSecretEncoding, 0, {}};
}

std::string KeychainSecretStoreError::description() const {
    std::string text;
    switch (kind) {
        case Kind::saveFailed:
            text = "secret could not be saved (status " + std::to_string(status) + ")";
            break;
        case Kind::deleteFailed:
            text = "secret could not be deleted (status " + std::to_string(status) + ")";
            break;
        case Kind::randomGenerationFailed:
            text = "random secret could not be generated (status " + std::to_string(status) + ")";
            break;
        case Kind::emptySecret:
            // The refusals return at once, so neither status nor detail shows in their text.
            return "secret is empty";
        case Kind::invalidSecretEncoding:
            return "secret is not valid UTF-8 text";
    }
    // Status -1 with the detail "disk full" reads "secret could not be saved (status -1): disk
    // full"; without a detail the colon is left out too.
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace quillmar::service
