#pragma once

#include <cstdint>

#include "daemon/service/SecretReadOutcome.h"
#include "daemon/service/SecretStoring.h"
#include "platform/security/SecretStore.h"

namespace quillmar::service {

// The daemon's production secret store: one item per service and account in the system
// keychain, which on this platform is the root-only store of platform/security. It keeps no
// state of its own; what it adds is the daemon's rules: an empty or non-UTF-8 secret is
// refused, and an entry that is broken or unreachable reads as absent.
class KeychainSecretStore final : public SecretStoring {
public:
    // Keychain status codes the outcomes carry.
    static constexpr std::int32_t errSecItemNotFound = -25300;
    static constexpr std::int32_t errSecInteractionNotAllowed = -25308;
    static constexpr std::int32_t errSecNotAvailable = -25291;
    static constexpr std::int32_t errSecDecode = -26275;
    // The backend reports its failures as text, without a status code of its own.
    static constexpr std::int32_t backendFailureStatus = -1;

    // On `backend`: the system's root-only store for the daemon, another one in tests.
    explicit KeychainSecretStore(platform::SecretStore& backend);

    SecretReadOutcome readOutcome(const std::string& service, const std::string& account) const;
    // The text of a `found` outcome; every other outcome reads as absent.
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    // Refuses an empty secret and one that is not UTF-8 text.
    bool save(const std::string& service, const std::string& account, const std::string& secret,
              KeychainSecretStoreError* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account,
                KeychainSecretStoreError* error = nullptr) override;

private:
    platform::SecretStore& backend_;
};

}  // namespace quillmar::service
