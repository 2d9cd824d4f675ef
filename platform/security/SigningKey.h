#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/security/PublisherKey.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace quillmar::platform {

// The publisher's Ed25519 private key. It lives only where the signing tool runs (for
// development builds: in the build folder) and never in the product or the repository.
class SigningKey {
public:
    static std::optional<SigningKey> generate(std::string* error = nullptr);
    // A PEM "PRIVATE KEY" (PKCS #8) block holding an Ed25519 key.
    static std::optional<SigningKey> fromPem(std::string_view pem, std::string* error = nullptr);
    static std::optional<SigningKey> load(const std::filesystem::path& path, std::string* error = nullptr);

    // Writes the key atomically with mode 0600.
    FileResult save(const std::filesystem::path& path) const;

    const PublisherKey& publicKey() const { return publicKey_; }
    std::optional<std::vector<std::uint8_t>> sign(std::string_view message) const;

private:
    SigningKey(std::shared_ptr<EVP_PKEY> key, PublisherKey publicKey);
    static std::optional<SigningKey> adopt(EVP_PKEY* key, std::string* error);
    std::string privatePem() const;

    std::shared_ptr<EVP_PKEY> key_;
    PublisherKey publicKey_;
};

}  // namespace quillmar::platform
