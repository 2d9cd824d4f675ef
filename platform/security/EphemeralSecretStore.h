#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/security/SecretStore.h"

namespace quillmar::platform {

// Secrets held in memory only, for self-tests that must not touch the keychain. Accepts any
// text, the empty one included, and never fails.
class EphemeralSecretStore final : public SecretStore {
public:
    ReadResult read(const std::string& service, const std::string& account) const override;
    bool write(const std::string& service, const std::string& account, const std::string& value,
               std::string* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, std::string* error = nullptr) override;

    // Service, U+001F, "account:" and account, joined.
    static std::string key(const std::string& service, const std::string& account);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
};

}  // namespace quillmar::platform
