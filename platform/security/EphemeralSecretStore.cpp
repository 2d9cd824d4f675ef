/*
 * Keeps secrets in a map under one joined key per service and account; every access to the map
 * holds the lock, so threads may share a store.
 */
#include "platform/security/EphemeralSecretStore.h"

namespace quillmar::platform {

std::string EphemeralSecretStore::key(const std::string& service, const std::string& account) {
    return service + '\x1f' + "account:" + account;
}

SecretStore::ReadResult EphemeralSecretStore::read(const std::string& service, const std::string& account) const {
    std::lock_guard guard(lock_);
    // A pair that was never written leaves the result at its defaults.
    ReadResult result;
    if (auto it = values_.find(key(service, account)); it != values_.end()) {
        result.status = Status::ok;
        result.value = it->second;
    }
    return result;
}

bool EphemeralSecretStore::write(const std::string& service, const std::string& account, const std::string& value,
                                 std::string*) {
    std::lock_guard guard(lock_);
    // Replaces an earlier value of the same pair.
    values_[key(service, account)] = value;
    return true;
}

bool EphemeralSecretStore::remove(const std::string& service, const std::string& account, std::string*) {
    std::lock_guard guard(lock_);
    // Erasing an absent key does nothing and still counts as success.
    values_.erase(key(service, account));
    return true;
}

}  // namespace quillmar::platform
