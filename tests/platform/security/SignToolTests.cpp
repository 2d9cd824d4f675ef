/*
 * Runs the signing tool as a separate process and judges it by exit status, output and the files
 * it leaves. The first test checks a signature made during the build; the second goes through
 * generating a key, signing, verifying and then several refusals, each step using the files of the
 * step before.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/ProcessRunner.h"
#include "platform/security/CodeSignature.h"
#include "platform/security/SignatureVerifier.h"
#include "tests/platform/security/BuildSignedFiles.h"
#include "tests/support/TempDir.h"

namespace quillmar::platform {
namespace {

const std::string kSignTool = QUILLMAR_TEST_SIGN_TOOL;

ProcessResult runSignTool(std::vector<std::string> arguments) {
    SystemProcessRunner runner(ToolPaths(HostRoot("/")));
    ProcessRequest request;
    request.executable = kSignTool;
    request.arguments = std::move(arguments);
    return runner.run(request);
}

// The build signs what it links, with the key pair it keeps in the build folder.
TEST(SignTool, BuildSignsItsOwnExecutables) {
    SignatureCheck check = SignatureVerifier(kBuildPublicKey).verifyFile(kProbe);
    ASSERT_TRUE(check.valid()) << describe(check.status) << ": " << check.detail;
    EXPECT_EQ(check.identity->bundleIdentifier, "com.quillmar.tests.peer-probe");
    EXPECT_EQ(check.identity->teamIdentifier, "T7KXW3PJ58");
    EXPECT_TRUE(check.identity->hardenedRuntime);
}

TEST(SignTool, SignsAndVerifiesFromTheCommandLine) {
    testing::TempDir temp;
    auto key = temp / "dev.key";
    auto pub = temp / "dev.pub";
    ASSERT_TRUE(runSignTool({"generate-key", "--private-key", key, "--public-key", pub}).succeeded());
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // The private key must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string firstPublic = temp.read("dev.pub");
    // Kept on later runs, or everything signed before would stop verifying.
    ASSERT_TRUE(
        runSignTool({"generate-key", "--keep-existing", "--private-key", key, "--public-key", pub}).succeeded());
    EXPECT_EQ(temp.read("dev.pub"), firstPublic);

    auto file = temp.write("pkg/Quillmar-1.4.2.57.pkg", "package bytes");
    ASSERT_TRUE(runSignTool({"sign", "--private-key", key, "--bundle-id", "com.quillmar.installer", "--team-id",
                             "T7KXW3PJ58", "--no-hardened-runtime", file})
                    .succeeded());
    auto verified = runSignTool({"verify", "--public-key", pub, "--team-id", "T7KXW3PJ58", file});
    EXPECT_TRUE(verified.succeeded()) << verified.standardOutput << verified.standardError;

    // The signature still matches the key and the file, so the team is all that can fail here.
    auto wrongTeam = runSignTool({"verify", "--public-key", pub, "--team-id", "BADTEAM", file});
    EXPECT_EQ(wrongTeam.exitStatus, 1);
    EXPECT_NE(wrongTeam.standardOutput.find("team identifier does not match"), std::string::npos);

    // The new text is as long as the old one, 13 bytes, so the size still agrees and only the
    // digest gives the change away. The signature file stays as it was.
    temp.write("pkg/Quillmar-1.4.2.57.pkg", "package bytez");
    auto tampered = runSignTool({"verify", "--public-key", pub, file});
    EXPECT_EQ(tampered.exitStatus, 1);
    EXPECT_NE(tampered.standardOutput.find("differs from the signed content"), std::string::npos);

    // A command that is understood but refused ends with 1, here because of the space in the
    // bundle identifier; an unknown command ends with 2.
    EXPECT_EQ(runSignTool({"sign", "--private-key", key, "--bundle-id", "bad id", "--team-id", "T", file}).exitStatus,
              1);
    EXPECT_EQ(runSignTool({"frobnicate"}).exitStatus, 2);
}

}  // namespace
}  // namespace quillmar::platform
