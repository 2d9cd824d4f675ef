/*
 * Turns PEM text or a key file into an Ed25519 public key and checks signatures against it. load
 * tests the opened file and passes its text to fromPem, which parses it and passes the raw key to
 * adopt. The private constructor is called from adopt alone, so the key type is checked and the
 * key id computed on both routes. A failure yields an empty optional, with the reason passed to
 * setError.
 */
#include "platform/security/PublisherKey.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/AtomicFile.h"
#include "platform/security/ErrorText.h"
#include "platform/security/PemBuffer.h"
#include "platform/security/Sha256.h"
#include "platform/security/UniqueFd.h"

namespace quillmar::platform {

PublisherKey::PublisherKey(std::shared_ptr<EVP_PKEY> key, std::string keyId)
    : key_(std::move(key)), keyId_(std::move(keyId)) {}

std::optional<PublisherKey> PublisherKey::adopt(EVP_PKEY* raw, std::string* error) {
    // Owned from here on, so each early return below also frees a key that is turned away.
    std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        setError(error, "not an Ed25519 key");
        return std::nullopt;
    }
    unsigned char bytes[32];
    // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
    // second test against 32.
    std::size_t length = sizeof bytes;
    if (EVP_PKEY_get_raw_public_key(key.get(), bytes, &length) != 1 || length != sizeof bytes) {
        setError(error, "cannot read the public key bytes");
        return std::nullopt;
    }
    std::string keyId = Sha256::hexOf(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return PublisherKey(std::move(key), std::move(keyId));
}

std::optional<PublisherKey> PublisherKey::fromPem(std::string_view pem, std::string* error) {
    const PemBuffer buffer = PemBuffer::reading(pem);
    if (!buffer) {
        setError(error, "out of memory");
        return std::nullopt;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(buffer.get(), nullptr, nullptr, nullptr);
    if (!key) {
        setError(error, "not a PEM public key");
        return std::nullopt;
    }
    return adopt(key, error);
}

std::optional<PublisherKey> PublisherKey::load(const std::filesystem::path& path, std::string* error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        setError(error, "cannot open publisher key " + path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Taken from the descriptor, so the checks below concern the very file that is read, even if
    // the path is given to another one meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        setError(error, "publisher key is not a regular file: " + path.string());
        return std::nullopt;
    }
    // With owner root, mode 0644 passes, while 0664 is refused for its group write bit.
    if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        setError(error, "publisher key may be replaced by another account: " + path.string());
        return std::nullopt;
    }
    // Zero and negative sizes are ruled out before the cast, which would turn -1 into a huge
    // number.
    if (info.st_size <= 0 || static_cast<std::size_t>(info.st_size) > PemBuffer::kMaxKeyFileBytes) {
        setError(error, "publisher key has an unexpected size: " + path.string());
        return std::nullopt;
    }
    const std::string pem = readDescriptor(fd.get(), static_cast<std::size_t>(info.st_size));
    std::string reason;
    auto key = fromPem(pem, &reason);
    if (!key) setError(error, "publisher key " + path.string() + ": " + reason);
    return key;
}

std::string PublisherKey::pem() const {
    const PemBuffer buffer = PemBuffer::writing();
    if (!buffer || PEM_write_bio_PUBKEY(buffer.get(), key_.get()) != 1) return {};
    return buffer.text();
}

bool PublisherKey::verify(std::string_view message, const std::vector<std::uint8_t>& signature) const {
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message goes through in a single
    // call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative on an error; comparing
    // with 1 makes both of the latter a refusal.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quillmar::platform
