#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

// Why a file or process is (not) signed. Each failure is its own case so that callers and
// logs can tell a tampered file from a foreign key or a missing signature.
enum class SignatureStatus {
    valid,
    fileUnavailable,        // the file could not be opened or is not a regular file
    executableUnavailable,  // the process has gone or its executable could not be opened
    signatureMissing,       // no "<file>.qmsig" beside it
    signatureMalformed,     // the signature file is not a well-formed record
    publicKeyUnavailable,   // the publisher key is missing, unreadable or not trustworthy
    unknownKey,             // signed, but with another key than the publisher's
    badSignature,           // the record was altered after signing, or forged
    sizeMismatch,           // the record belongs to a file of another length
    digestMismatch,         // the file's bytes changed after signing
};

std::string_view describe(SignatureStatus status);

// What a valid signature vouches for.
struct CodeIdentity {
    std::string bundleIdentifier;
    std::string teamIdentifier;
    std::string sha256;
    std::uint64_t size = 0;
    bool hardenedRuntime = false;
};

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::fileUnavailable;
    std::optional<CodeIdentity> identity;  // present exactly when status is valid
    std::string detail;                    // for logs; never needed to decide anything
    std::filesystem::path path;            // the file that was checked, when known
    // From the same open descriptor that was hashed, so a caller's owner and mode checks
    // cannot be raced by a replaced file. Set whenever the file was opened.
    std::optional<uid_t> fileOwner;
    std::optional<mode_t> fileMode;

    bool valid() const { return status == SignatureStatus::valid; }
};

}  // namespace quillmar::platform
