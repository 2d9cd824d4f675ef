/*
 * Gives signing tests a fresh key pair and a verifier that trusts it. SetUp must run first, as it
 * makes the key that signedFile signs with and the path that verifier reads.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/security/CodeSigner.h"
#include "platform/security/SignatureVerifier.h"
#include "platform/security/SigningKey.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// A publisher key pair of its own in a temporary folder, with the public half installed
// where a verifier built by `verifier()` looks.
class TrustFixture : public ::testing::Test {
public:
    void SetUp() override {
        // Generated anew for each test, so a signature from one never verifies under another's
        // key.
        key_ = platform::SigningKey::generate();
        ASSERT_TRUE(key_);
        publicKeyPath_ = temp_.write("trust/publisher.pub", key_->publicKey().pem());
        ::chmod(publicKeyPath_.c_str(), 0644);
    }

    // Builds a new verifier on every call, so a test that changes the key file can ask again.
    platform::SignatureVerifier verifier() const { return platform::SignatureVerifier(publicKeyPath_); }

    // Writes the content, then signs that file in place and returns its path. A failed signing is
    // reported but the path still comes back.
    std::filesystem::path signedFile(const std::string& name, const std::string& content,
                                     const platform::SigningRequest& request = {"com.fernhollow.Quillmar", "T7KXW3PJ58",
                                                                                true}) {
        auto path = temp_.write(name, content);
        auto result = platform::CodeSigner(*key_).sign(path, request);
        EXPECT_TRUE(result) << result.error;
        return path;
    }

    TempDir temp_;
    std::optional<platform::SigningKey> key_;
    std::filesystem::path publicKeyPath_;
};

}  // namespace quillmar::testing
