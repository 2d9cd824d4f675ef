#pragma once

#include "daemon/service/SecretStoring.h"
#include "platform/security/EphemeralSecretStore.h"

namespace quillmar::service {

// Secrets in memory only, for self-tests: nothing reaches the keychain and nothing outlives
// the object. Safe to share between threads.
class EphemeralSecretStore final : public SecretStoring {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    // Accepts any text, the empty one included, and never fails.
    bool save(const std::string& service, const std::string& account, const std::string& secret,
              KeychainSecretStoreError* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account,
                KeychainSecretStoreError* error = nullptr) override;

private:
    platform::EphemeralSecretStore values_;
};

}  // namespace quillmar::service
