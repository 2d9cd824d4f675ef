#pragma once

#include <optional>
#include <string>

#include "daemon/service/KeychainSecretStoreError.h"

namespace quillmar::service {

// A secret (the webhook URL) kept under a service and an account, so that it never has to sit
// in one of the daemon's JSON files. Service and account together name one entry.
class SecretStoring {
public:
    virtual ~SecretStoring() = default;

    // The stored text, or nothing: a missing, unusable or unreachable entry all read as absent.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
    // Stores or replaces the entry; false with `error` filled when the store refused or failed.
    virtual bool save(const std::string& service, const std::string& account, const std::string& secret,
                      KeychainSecretStoreError* error = nullptr) = 0;
    // Removes the entry ("delete"); a missing entry counts as removed.
    virtual bool remove(const std::string& service, const std::string& account,
                        KeychainSecretStoreError* error = nullptr) = 0;
};

}  // namespace quillmar::service
