#pragma once

#include <cstdint>
#include <string>

namespace quillmar::service {

// Why a secret store refused or failed an operation. The status is the keychain's status code
// where there is one; `detail` carries the backend's own reason and never the secret itself.
struct KeychainSecretStoreError {
    enum class Kind { saveFailed, deleteFailed, randomGenerationFailed, emptySecret, invalidSecretEncoding };

    Kind kind = Kind::saveFailed;
    std::int32_t status = 0;
    std::string detail;

    static KeychainSecretStoreError saveFailed(std::int32_t status, std::string detail = {});
    static KeychainSecretStoreError deleteFailed(std::int32_t status, std::string detail = {});
    static KeychainSecretStoreError emptySecret();
    static KeychainSecretStoreError invalidSecretEncoding();

    std::string description() const;
};

}  // namespace quillmar::service
