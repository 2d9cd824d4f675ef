/*
 * Computes SHA-256 through an OpenSSL context and writes the digest in hexadecimal. One flag
 * carries a failure from the constructor through update to finishHex, so callers need to test only
 * the final string, which is empty if a step failed.
 */
#include "platform/security/Sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillmar::platform {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    bool ok = false;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    context_->ok = context_->md && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1;
}

// Defined here because the unique_ptr can delete Context only where that type is complete.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    // An empty piece is skipped, as its pointer may be null; after a failure further data is
    // ignored.
    if (context_->ok && size > 0) context_->ok = EVP_DigestUpdate(context_->md, data, size) == 1;
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->md, digest, &length) != 1) {
        context_->ok = false;
        return {};
    }
    // Cleared after success too, so a second call returns an empty string.
    context_->ok = false;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xAF becomes "af", and 0x05 keeps its zero as "05".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string Sha256::hexOf(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.finishHex();
}

std::optional<std::string> Sha256::hexOfDescriptor(int fd, std::uint64_t* bytesRead, std::string* error) {
    constexpr std::size_t kChunk = 1024 * 1024;
    std::vector<char> buffer(kChunk);
    Sha256 digest;
    std::uint64_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0) {
            // An interrupted read is repeated at the same offset, so no bytes are lost or hashed
            // twice.
            if (errno == EINTR) continue;
            if (error) *error = std::string("cannot read file: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    std::string hex = digest.finishHex();
    if (hex.empty()) {
        if (error) *error = "SHA-256 computation failed";
        return std::nullopt;
    }
    // Written on success only; after a failure the caller's value is unchanged.
    if (bytesRead) *bytesRead = offset;
    return hex;
}

}  // namespace quillmar::platform
