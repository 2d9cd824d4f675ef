#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

// The detached signature file "<file>.qmsig" that stands beside a signed executable or
// package. The signature covers the claims (identifiers, runtime flag) and the file's length
// and SHA-256, so the claims hold only for exactly that file's bytes.
struct CodeSignature {
    static constexpr std::string_view kFormat = "quillmar-signature.v1";
    static constexpr std::string_view kFileSuffix = ".qmsig";

    std::string bundleIdentifier;
    std::string teamIdentifier;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
    bool hardenedRuntime = false;
    std::string keyId;  // PublisherKey::keyId() of the key that signed
    std::vector<std::uint8_t> signature;

    // The exact bytes the Ed25519 signature is made over. Identifiers are restricted to a
    // small alphabet (isValidIdentifier), so the line form cannot be forged by a crafted name.
    std::string signedMessage() const;

    std::string toJson() const;
    // Absent when the text is not a complete, well-formed signature record.
    static std::optional<CodeSignature> parse(std::string_view json, std::string* error = nullptr);

    // 1 to 255 characters out of letters, digits, ".", "_" and "-".
    static bool isValidIdentifier(std::string_view text);

    static std::filesystem::path pathFor(const std::filesystem::path& file);
};

}  // namespace quillmar::platform
