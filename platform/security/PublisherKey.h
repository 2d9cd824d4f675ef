#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace quillmar::platform {

// The publisher's Ed25519 public key: the one anchor every signature check rests on.
class PublisherKey {
public:
    // A PEM "PUBLIC KEY" block holding an Ed25519 key; absent for anything else.
    static std::optional<PublisherKey> fromPem(std::string_view pem, std::string* error = nullptr);

    // Reads the key file without following a link at its last component. The file must be a
    // regular file owned by root or by us, and writable by nobody else: a key that another
    // account could replace would let that account sign anything.
    static std::optional<PublisherKey> load(const std::filesystem::path& path, std::string* error = nullptr);

    // SHA-256 of the 32 raw key bytes; a signature names the key it was made with by this.
    const std::string& keyId() const { return keyId_; }
    std::string pem() const;

    bool verify(std::string_view message, const std::vector<std::uint8_t>& signature) const;

    // Takes ownership of an Ed25519 key (used by SigningKey to hand out its public half).
    static std::optional<PublisherKey> adopt(EVP_PKEY* key, std::string* error = nullptr);

private:
    PublisherKey(std::shared_ptr<EVP_PKEY> key, std::string keyId);

    std::shared_ptr<EVP_PKEY> key_;
    std::string keyId_;
};

}  // namespace quillmar::platform
