/*
 * Turns what the system reports about a peripheral into one text identity, taking the most durable
 * evidence first: a serial with something in it, then a non-zero location, then the registry
 * entry.
 */
#include "Quillmar/Utilities/Common/UtilityPeripheralDeviceID.h"

#include <openssl/evp.h>

namespace quillmar::utilities {

std::string trimmedDeviceText(const std::string& text) {
    constexpr const char* kBlanks = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    // A character that is not blank was found, so a last one exists too: " ab " gives first 1,
    // last 2 and a length of 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string stableDeviceID(std::int64_t vendor, std::int64_t product, const std::optional<std::string>& serial,
                           std::optional<std::uint32_t> location, std::uint64_t registryEntryID) {
    const std::string trimmed = serial ? trimmedDeviceText(*serial) : std::string();
    std::string suffix;
    if (!trimmed.empty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(trimmed.data(), trimmed.size(), digest, &length, EVP_sha256(), nullptr);
        static constexpr char kHex[] = "0123456789abcdef";
        suffix = "s";
        for (int i = 0; i < 8; ++i) {
            // High four bits first: the byte 0x3f gives "3f", and eight bytes give 16 digits.
            suffix.push_back(kHex[digest[i] >> 4]);
            suffix.push_back(kHex[digest[i] & 15]);
        }
    } else if (location && *location != 0) {
        suffix = "l" + std::to_string(*location);
    } else {
        suffix = "r" + std::to_string(registryEntryID);
    }
    return std::to_string(vendor) + ":" + std::to_string(product) + ":" + suffix;
}

}  // namespace quillmar::utilities
