/*
 * Puts text rules in front of a backend secret store: save checks a secret before the backend sees
 * it, and readOutcome checks what the backend returns. read reduces that outcome to an optional,
 * so a caller that must tell a missing item from a broken one needs readOutcome. save and remove
 * report failure by returning false and filling the error if one was passed. The backend is held
 * by reference and must outlive this object.
 */
#include "daemon/service/KeychainSecretStore.h"

#include <cstdint>

namespace quillmar::service {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t point;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            // The lead byte gives the sequence length and the top bits of the code point.
            length = 2, point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, point = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before its missing bytes would be
        // read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by sequence length. C0 80 decodes to 0, which is below the 0x80 a two-byte form
        // must reach, so it is refused as overlong.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Returns false in every case so that callers can report and leave in one statement; a null error
// is allowed.
bool fail(KeychainSecretStoreError* error, KeychainSecretStoreError value) {
    if (error) *error = std::move(value);
    return false;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(platform::SecretStore& backend) : backend_(backend) {}

SecretReadOutcome KeychainSecretStore::readOutcome(const std::string& service, const std::string& account) const {
    auto result = backend_.read(service, account);
    switch (result.status) {
        case platform::SecretStore::Status::notFound:
            return SecretReadOutcome::notFound();
        case platform::SecretStore::Status::failed:
            // The outcome carries only the generic status, not the backend's reason.
            return SecretReadOutcome::fatal(backendFailureStatus);
        case platform::SecretStore::Status::ok:
            break;
    }
    // An item whose data is not usable text is broken, not missing.
    if (result.value.empty() || !isValidUtf8(result.value)) return SecretReadOutcome::fatal(errSecDecode);
    return SecretReadOutcome::found(std::move(result.value));
}

std::optional<std::string> KeychainSecretStore::read(const std::string& service, const std::string& account) {
    auto outcome = readOutcome(service, account);
    if (outcome.kind != SecretReadOutcome::Kind::found) return std::nullopt;
    return std::move(outcome.text);
}

bool KeychainSecretStore::save(const std::string& service, const std::string& account, const std::string& secret,
                               KeychainSecretStoreError* error) {
    // Both refusals come before the write, so an existing item stays untouched. They match the
    // tests in readOutcome, which would report such an item as a decoding failure.
    if (secret.empty()) return fail(error, KeychainSecretStoreError::emptySecret());
    if (!isValidUtf8(secret)) return fail(error, KeychainSecretStoreError::invalidSecretEncoding());
    std::string reason;
    if (!backend_.write(service, account, secret, &reason))
        return fail(error, KeychainSecretStoreError::saveFailed(backendFailureStatus, reason));
    return true;
}

bool KeychainSecretStore::remove(const std::string& service, const std::string& account,
                                 KeychainSecretStoreError* error) {
    std::string reason;
    // Service and account are passed on unchecked; whether removing a missing item is a failure is
    // up to the backend.
    if (!backend_.remove(service, account, &reason))
        return fail(error, KeychainSecretStoreError::deleteFailed(backendFailureStatus, reason));
    return true;
}

}  // namespace quillmar::service
