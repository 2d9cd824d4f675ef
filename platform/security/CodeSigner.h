#pragma once

#include <filesystem>
#include <string>

#include "platform/core/AtomicFile.h"
#include "platform/security/SigningKey.h"

namespace quillmar::platform {

struct SigningRequest {
    std::string bundleIdentifier;
    std::string teamIdentifier;
    bool hardenedRuntime = true;
};

// Writes "<file>.qmsig" for a file: what the build does to each executable it makes, and
// what a release does to each update package.
class CodeSigner {
public:
    explicit CodeSigner(SigningKey key);

    // Hashes the file from one descriptor and writes the signature file atomically beside it.
    FileResult sign(const std::filesystem::path& file, const SigningRequest& request) const;

private:
    SigningKey key_;
};

}  // namespace quillmar::platform
