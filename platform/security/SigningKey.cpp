/*
 * Makes, reads, stores and uses an Ed25519 private key. Generated and parsed keys both end in
 * adopt, which owns the raw OpenSSL handle, checks its type and derives the public half, so a
 * SigningKey never exists without its matching public key. Loading goes from file to PEM text to
 * adopt, and saving runs the other way through privatePem.
 */
#include "platform/security/SigningKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/security/ErrorText.h"
#include "platform/security/PemBuffer.h"

namespace quillmar::platform {
namespace {

// Splits the public half off a private key as its own key object.
std::optional<PublisherKey> publicHalf(EVP_PKEY* key, std::string* error) {
    unsigned char bytes[32];
    std::size_t length = sizeof bytes;
    // The length goes in as the buffer's capacity and comes back as the bytes written; an Ed25519
    // public key fills all 32.
    if (EVP_PKEY_get_raw_public_key(key, bytes, &length) != 1) {
        setError(error, "cannot derive the public key");
        return std::nullopt;
    }
    // Rebuilt from the raw bytes instead of sharing the handle, so the object given out by
    // publicKey() holds no private part.
    return PublisherKey::adopt(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes, length), error);
}

}  // namespace

SigningKey::SigningKey(std::shared_ptr<EVP_PKEY> key, PublisherKey publicKey)
    : key_(std::move(key)), publicKey_(std::move(publicKey)) {}

std::optional<SigningKey> SigningKey::adopt(EVP_PKEY* raw, std::string* error) {
    // Ownership passes here, before any check, so callers must not free the key even when adopt
    // fails. The deleter also runs for a null key, which EVP_PKEY_free accepts.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        setError(error, "not an Ed25519 private key");
        return std::nullopt;
    }
    auto publicKey = publicHalf(key.get(), error);
    if (!publicKey) return std::nullopt;
    return SigningKey(std::move(key), std::move(*publicKey));
}

std::optional<SigningKey> SigningKey::generate(std::string* error) {
    // Must start as null: that tells keygen to allocate the key itself.
    EVP_PKEY* key = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
        setError(error, "Ed25519 key generation failed");
        return std::nullopt;
    }
    return adopt(key, error);
}

std::optional<SigningKey> SigningKey::fromPem(std::string_view pem, std::string* error) {
    const PemBuffer buffer = PemBuffer::reading(pem);
    // This parses other key types too, such as RSA; adopt is what turns those down.
    EVP_PKEY* key = buffer ? PEM_read_bio_PrivateKey(buffer.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key) {
        setError(error, "not a PEM private key");
        return std::nullopt;
    }
    return adopt(key, error);
}

std::optional<SigningKey> SigningKey::load(const std::filesystem::path& path, std::string* error) {
    auto file = readFileLimited(path, PemBuffer::kMaxKeyFileBytes);
    if (!file.ok()) {
        setError(error, file.error);
        return std::nullopt;
    }
    // Collected apart from the caller's error so that the path can go in front, as in "signing key
    // /k.pem: not a PEM private key".
    std::string reason;
    auto key = fromPem(*file.data, &reason);
    if (!key) setError(error, "signing key " + path.string() + ": " + reason);
    return key;
}

std::string SigningKey::privatePem() const {
    const PemBuffer buffer = PemBuffer::writing();
    // No cipher is given, so the PEM text is unencrypted and save relies on the owner-only file
    // mode.
    if (!buffer || PEM_write_bio_PrivateKey(buffer.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return buffer.text();
}

FileResult SigningKey::save(const std::filesystem::path& path) const {
    std::string pem = privatePem();
    // An empty text means encoding failed; stopping here keeps an existing key file from being
    // replaced by an empty one.
    if (pem.empty()) return FileResult{"cannot encode the signing key", 0};
    return writeFileAtomically(path, pem, FileWriteOptions::ownerOnly());
}

std::optional<std::vector<std::uint8_t>> SigningKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing and OpenSSL refuses a separate
    // one.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return std::nullopt;
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    // Ed25519 signs in one call over the whole message, with no piecewise updates. The 64 bytes
    // reserved are the exact size of its signature.
    if (EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

}  // namespace quillmar::platform
