/*
 * Adapts the platform's in-memory store to SecretStoring; save and remove report success and leave
 * the error argument untouched.
 */
#include "daemon/service/EphemeralSecretStore.h"

namespace quillmar::service {

std::optional<std::string> EphemeralSecretStore::read(const std::string& service, const std::string& account) {
    auto result = values_.read(service, account);
    // Any status but ok reads as no secret.
    if (result.status != platform::SecretStore::Status::ok) return std::nullopt;
    return std::move(result.value);
}

bool EphemeralSecretStore::save(const std::string& service, const std::string& account, const std::string& secret,
                                KeychainSecretStoreError*) {
    values_.write(service, account, secret);
    return true;
}

bool EphemeralSecretStore::remove(const std::string& service, const std::string& account, KeychainSecretStoreError*) {
    // Removing an absent entry also counts as success, so settings can be cleared with nothing
    // stored.
    values_.remove(service, account);
    return true;
}

}  // namespace quillmar::service
