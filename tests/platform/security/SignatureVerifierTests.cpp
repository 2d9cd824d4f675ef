/*
 * Checks SignatureVerifier against files signed with the fixture's key, together with the
 * signature record's format and the requirement applied to a verified identity. A signed file has
 * a JSON record at CodeSignature::pathFor; the tests change the file, the record or the public key
 * and expect a particular status for each. A valid result says that key, record and bytes agree;
 * whether the signer is the wanted one is decided afterwards by CodeRequirement.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/security/CodeRequirement.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/Sha256.h"
#include "tests/platform/security/TrustFixture.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

using testing::TrustFixture;

class SignatureVerifierTest : public TrustFixture {
public:
    // Changes the JSON record without signing it again, so the old signature stays beside the new
    // claims. The record must exist and be valid JSON, or parse throws.
    void editRecord(const std::filesystem::path& file, const std::function<void(nlohmann::json&)>& edit) {
        auto sigPath = CodeSignature::pathFor(file);
        auto json = nlohmann::json::parse(temp_.read(sigPath.lexically_relative(temp_.path()).string()));
        edit(json);
        temp_.write(sigPath.lexically_relative(temp_.path()).string(), json.dump());
    }
};

TEST_F(SignatureVerifierTest, SignedFileVerifiesWithItsClaims) {
    auto file = signedFile("app/quillmar-node", "program bytes");
    ::chmod(file.c_str(), 0755);

    SignatureCheck check = verifier().verifyFile(file);

    ASSERT_TRUE(check.valid()) << check.detail;
    EXPECT_EQ(check.identity->bundleIdentifier, "com.fernhollow.Quillmar");
    EXPECT_EQ(check.identity->teamIdentifier, "T7KXW3PJ58");
    EXPECT_TRUE(check.identity->hardenedRuntime);
    // "program bytes" is 13 characters long. Owner and mode below are those of the file on disk;
    // the chmod after signing shows that they are not part of what is signed.
    EXPECT_EQ(check.identity->size, 13u);
    EXPECT_EQ(check.identity->sha256, Sha256::hexOf("program bytes"));
    EXPECT_EQ(check.fileOwner, ::geteuid());
    EXPECT_EQ(check.fileMode, 0755u);
}

// Each way a signature can go wrong is told apart from the others.
TEST_F(SignatureVerifierTest, EachKindOfTamperingFailsWithItsOwnReason) {
    struct Case {
        const char* name;
        // Returns the path to verify, which is the file itself except in the link case.
        std::function<std::filesystem::path(SignatureVerifierTest&, const std::filesystem::path&)> tamper;
        SignatureStatus expected;
    };
    const Case cases[] = {
        {"modified byte",
         [](auto& t, const auto& file) {
             // Both texts are 13 bytes long, so the size check passes and the digest has to catch
             // the change.
             t.temp_.write(file.lexically_relative(t.temp_.path()).string(), "program bytez");
             return file;
         },
         SignatureStatus::digestMismatch},
        {"signature file of another file swapped in",
         [](auto& t, const auto& file) {
             // This record is properly signed with the right key, but for 27 bytes where the file
             // has 13. The digest differs as well; the status expected is that of the size.
             auto other = t.signedFile("other", "a longer, different program");
             std::filesystem::copy_file(CodeSignature::pathFor(other), CodeSignature::pathFor(file),
                                        std::filesystem::copy_options::overwrite_existing);
             return file;
         },
         SignatureStatus::sizeMismatch},
        {"claim edited after signing",
         [](auto& t, const auto& file) {
             t.editRecord(file, [](auto& json) { json["bundleIdentifier"] = "com.fernhollow.Quillmar.Debug"; });
             return file;
         },
         SignatureStatus::badSignature},
        {"signed with another key",
         [](auto&, const auto& file) {
             // The signature is correct for its own key, but the record names a key id that is not
             // the publisher's.
             auto otherKey = SigningKey::generate();
             EXPECT_TRUE(CodeSigner(*otherKey).sign(file, {"com.fernhollow.Quillmar", "T7KXW3PJ58", true}));
             return file;
         },
         SignatureStatus::unknownKey},
        {"another key passing itself off as ours",
         [](auto& t, const auto& file) {
             auto otherKey = SigningKey::generate();
             EXPECT_TRUE(CodeSigner(*otherKey).sign(file, {"com.fernhollow.Quillmar", "T7KXW3PJ58", true}));
             std::string ours = t.key_->publicKey().keyId();
             // With our key id written in, the record gets past the check that failed in the
             // previous case, and the signature then does not fit our key.
             t.editRecord(file, [&](auto& json) { json["keyId"] = ours; });
             return file;
         },
         SignatureStatus::badSignature},
        {"signature file missing",
         [](auto&, const auto& file) {
             std::filesystem::remove(CodeSignature::pathFor(file));
             return file;
         },
         SignatureStatus::signatureMissing},
        {"signature file not JSON",
         [](auto& t, const auto& file) {
             t.temp_.write(CodeSignature::pathFor(file).lexically_relative(t.temp_.path()).string(), "{");
             return file;
         },
         SignatureStatus::signatureMalformed},
        {"identifier smuggling a line of the signed text",
         [](auto& t, const auto& file) {
             // The signed text is made of lines, so a line break in one claim could pass for
             // another claim. The record is refused as malformed, before its signature is
             // considered.
             t.editRecord(file, [](auto& json) { json["bundleIdentifier"] = "x\nteamIdentifier:T7KXW3PJ58"; });
             return file;
         },
         SignatureStatus::signatureMalformed},
        {"signature path is a FIFO (must not hang)",
         [](auto&, const auto& file) {
             std::filesystem::remove(CodeSignature::pathFor(file));
             // A plain open of a FIFO for reading waits until a writer turns up, and none does
             // here, so a verifier that opened it that way would block the test.
             EXPECT_EQ(::mkfifo(CodeSignature::pathFor(file).c_str(), 0644), 0);
             return file;
         },
         SignatureStatus::signatureMalformed},
        {"file reached through a link",
         [](auto& t, const auto& file) {
             auto link = t.temp_ / "link";
             std::filesystem::create_symlink(file, link);
             // The link gets a signature file of its own, so the refusal cannot be put down to a
             // missing one.
             std::filesystem::copy_file(CodeSignature::pathFor(file), CodeSignature::pathFor(link));
             return link;
         },
         SignatureStatus::fileUnavailable},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, case0, case1 and so on, keeps one case's altered files away from the
        // next.
        auto file = signedFile("case" + std::to_string(index++) + "/quillmar-node", "program bytes");
        auto target = c.tamper(*this, file);
        SignatureCheck check = verifier().verifyFile(target);
        EXPECT_EQ(check.status, c.expected) << check.detail;
        // No claims are handed out unless the whole check passed, so a caller cannot pick up an
        // identity from a failed one.
        EXPECT_FALSE(check.identity);
    }
}

TEST_F(SignatureVerifierTest, WrongTeamIsValidButFailsTheRequirementWithItsOwnReason) {
    auto file = signedFile("tool", "x", {"quillmar-node", "BADTEAM", true});
    CodeRequirement requirement({"quillmar-node"}, "T7KXW3PJ58");

    SignatureCheck check = verifier().verifyFile(file);

    EXPECT_TRUE(check.valid());
    EXPECT_EQ(requirement.check(check), RequirementStatus::teamMismatch);
}

TEST_F(SignatureVerifierTest, UntrustworthyPublisherKeyVerifiesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    // 0664 adds write permission for the group and 0646 for everyone else. In the last case the
    // key's content is intact and only reached through a link, which is enough to refuse it.
    const Case cases[] = {
        {"missing", [](const auto& key) { std::filesystem::remove(key); }},
        {"writable by the group", [](const auto& key) { ::chmod(key.c_str(), 0664); }},
        {"writable by anyone", [](const auto& key) { ::chmod(key.c_str(), 0646); }},
        {"not a key", [](const auto& key) { std::filesystem::resize_file(key, 10); }},
        {"a link",
         [](const auto& key) {
             auto real = key.parent_path() / "real.pub";
             std::filesystem::rename(key, real);
             std::filesystem::create_symlink(real, key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left the key file removed or altered, so the fixture is set up again by
        // hand. The file is signed before the key is spoiled, which leaves the key as the only
        // thing wrong.
        SetUp();
        auto file = signedFile("app", "bytes");
        c.spoil(publicKeyPath_);
        EXPECT_EQ(verifier().verifyFile(file).status, SignatureStatus::publicKeyUnavailable);
    }
}

// The bytes checked are those of the open descriptor, even when the path is replaced.
TEST_F(SignatureVerifierTest, HashesTheOpenDescriptorNotThePathAgain) {
    auto file = signedFile("app", "original program");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto replacement = temp_.write("replacement", "original progrXX");
    // The rename puts another file under the name, while fd still refers to the first one. Both
    // texts are 16 bytes long, so checking by path fails on the digest and not on the size.
    std::filesystem::rename(replacement, file);

    EXPECT_TRUE(verifier().verifyDescriptor(fd, CodeSignature::pathFor(file)).valid());
    EXPECT_EQ(verifier().verifyFile(file).status, SignatureStatus::digestMismatch);
    ::close(fd);
}

TEST(SignatureVerifierDefaults, PublicKeyIsLookedUpBelowTheHostRoot) {
    testing::TempDir root;
    // Has to be in place before the verifier is constructed without arguments, since that is when
    // the root is taken from the environment.
    testing::ScopedEnv env("QUILLMAR_ROOT", root.path().string());
    EXPECT_EQ(SignatureVerifier().publicKeyPath(), root.path() / "usr/local/quillmar/trust/publisher.pub");
}

TEST(CodeSignatureFormat, RoundTripsAndRefusesIncompleteRecords) {
    CodeSignature signature;
    signature.bundleIdentifier = "com.quillmar.installer";
    signature.teamIdentifier = "T7KXW3PJ58";
    // The digest, key id and signature have the right lengths but belong to no real key or file:
    // parse checks the form of a record, not whether its signature holds.
    signature.sha256 = std::string(64, 'a');
    signature.size = 524288000;
    signature.keyId = std::string(64, 'b');
    signature.signature.assign(64, 7);

    auto parsed = CodeSignature::parse(signature.toJson());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->signedMessage(), signature.signedMessage());
    EXPECT_EQ(parsed->signature, signature.signature);

    // Each pass starts from a complete record and drops one field, so a refusal can be blamed on
    // that field alone. hardenedRuntime is among them although it was never set above: a record
    // without it is refused, not read as a default.
    for (const char* key :
         {"format", "bundleIdentifier", "teamIdentifier", "sha256", "size", "hardenedRuntime", "keyId", "signature"}) {
        SCOPED_TRACE(key);
        auto json = nlohmann::json::parse(signature.toJson());
        json.erase(key);
        EXPECT_FALSE(CodeSignature::parse(json.dump()));
    }
    auto json = nlohmann::json::parse(signature.toJson());
    json["size"] = -1;
    EXPECT_FALSE(CodeSignature::parse(json.dump()));
}

}  // namespace
}  // namespace quillmar::platform
