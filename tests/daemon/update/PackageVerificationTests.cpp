/*
 * Verifies update packages that are built and signed inside a sandbox, from the path a caller
 * hands in to the private copy that gets installed. normalizedPackagePath judges the path and the
 * file size, validatePackageArtifact checks digest, signer and contents, and validatePackage also
 * compares the result with the installed app. stageRootOwnedCopy makes a copy that has to be
 * verified again against the same digest, because the caller's file can change in between. The
 * refusal helper turns an installer error into a value, so tests can compare both its case, which
 * tells the stage that refused, and its text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateInstallerError.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

using update::UpdateInstallerError;
using Case = UpdateInstallerError::Case;

class PackageVerificationTest : public ::testing::Test {
protected:
    // Runs the verification and answers the error it ended with (nothing when it passed).
    template <typename Check>
    static std::optional<UpdateInstallerError> refusal(Check&& check) {
        // Only UpdateInstallerError becomes a value. Another exception type passes through and
        // fails the test, which is why tests expecting an UpdateFileError catch it themselves.
        try {
            check();
        } catch (const UpdateInstallerError& error) {
            return error;
        }
        return std::nullopt;
    }

    std::optional<UpdateInstallerError> verifyArtifact(const std::filesystem::path& package,
                                                       const std::string& version = "1.4.2",
                                                       const std::string& build = "57") {
        // The digest is taken from the file as it is now, so the digest check cannot be what
        // refuses and the later checks are reached. Tests of the digest check itself pass one in
        // directly.
        auto digest = UpdateSandbox::sha256Of(package);
        return refusal([&] { assembly->packages().validatePackageArtifact(package.string(), digest, version, build); });
    }

    // Must stay declared before the assembly: members are initialised in this order, and the
    // assembly is created from the sandbox. It is also destroyed last.
    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = sandbox.assembly();
};

TEST_F(PackageVerificationTest, CorrectlySignedPackagePassesWithItsReply) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    // validatePackage needs an installed app to compare with; 1.4.1 (50) is older than 1.4.2 (57),
    // so the package counts as newer.
    sandbox.installApp("1.4.1", "50");
    auto digest = UpdateSandbox::sha256Of(package);

    auto validation = assembly->packages().validatePackage(package.string(), digest, "1.4.2", "57");

    EXPECT_EQ(validation.packagePath, package.string());
    EXPECT_EQ(validation.sha256, digest);
    // The reply's daemon digest is that of the program inside the payload. The expected value
    // comes from the build tree of the first package made in this sandbox, so making another
    // package earlier in the test would break the path.
    EXPECT_EQ(validation.daemonSHA256,
              UpdateSandbox::sha256Of(sandbox.root() / "package-build-1/Payload/usr/local/quillmar/quillmar-node"));
    // Compared as a whole, so an added, renamed or missing key fails too.
    EXPECT_EQ(validation.toDictionary(), (nlohmann::json{{"package_path", package.string()},
                                                         {"sha256", digest},
                                                         {"version", "1.4.2"},
                                                         {"bundle_version", "57"},
                                                         {"daemon_sha256", validation.daemonSHA256},
                                                         {"gatekeeper", "accepted"},
                                                         {"signature", "Developer ID Installer"},
                                                         {"notarization", "trusted"}}));
    // Nothing is left in the daemon's temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path("/daemon-tmp")));
}

TEST_F(PackageVerificationTest, MetadataOfTheArtifact) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    auto artifact =
        assembly->packages().validatePackageArtifact(package.string(), UpdateSandbox::sha256Of(package), "1.4.2", "57");
    EXPECT_EQ(artifact.metadata.packageID, "com.quillmar.installer");
    // The package's own version is the app's version and build joined by a dot: 1.4.2 and 57 give
    // 1.4.2.57.
    EXPECT_EQ(artifact.metadata.packageVersion, "1.4.2.57");
    EXPECT_EQ(artifact.metadata.appBundleID, "com.fernhollow.Quillmar");
    EXPECT_EQ(artifact.metadata.version, "1.4.2");
    EXPECT_EQ(artifact.metadata.bundleVersion, "57");
}

TEST_F(PackageVerificationTest, TamperedPayloadIsRefused) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    // Taken before the file is altered; it plays the digest named by the release.
    const auto published = UpdateSandbox::sha256Of(package);
    {
        // Opening for both reading and writing keeps the existing contents, so one byte is
        // replaced and the length stays the same. The inner scope closes the file, which flushes
        // the byte before anything is hashed.
        std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(200);
        file.put('\x5a');
    }
    // Against the release's digest: the digest check refuses it.
    auto refused =
        refusal([&] { assembly->packages().validatePackageArtifact(package.string(), published, "1.4.2", "57"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::checksumMismatch);
    EXPECT_EQ(refused->description(),
              "update package checksum mismatch: expected " + published + ", got " + UpdateSandbox::sha256Of(package));
    // Even with a digest that matches the altered bytes, its signature no longer does.
    refused = verifyArtifact(package);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::spctlRejected);
    EXPECT_NE(refused->text().find("rejected"), std::string::npos);
}

TEST_F(PackageVerificationTest, SignerAndTeamAreChecked) {
    UpdateSandbox::PackageOptions foreign;
    // Signed with a key that is not the publisher's. This ends in the same case as having no
    // signature at all, as the last part of the test shows.
    foreign.foreignKey = true;
    auto refused = verifyArtifact(sandbox.makePackage("Quillmar-foreign.pkg", foreign));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::spctlRejected);

    UpdateSandbox::PackageOptions otherTeam;
    // The key is the right one here and only the team differs, so the package gets past the first
    // signature stage and is refused by the next, with a different case. The text quotes the
    // signer that was found.
    otherTeam.packageTeam = "ZZZZZZZZZZ";
    refused = verifyArtifact(sandbox.makePackage("Quillmar-team.pkg", otherTeam));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::signatureRejected);
    EXPECT_NE(refused->text().find("Developer ID Installer: com.quillmar.installer (ZZZZZZZZZZ)"), std::string::npos);

    auto unsigned_ = sandbox.makePackage("Quillmar-unsigned.pkg");
    // The signature lives in a file beside the package, so removing that file leaves the package
    // bytes as they were but unsigned.
    std::filesystem::remove(unsigned_.string() + ".qmsig");
    refused = verifyArtifact(unsigned_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::spctlRejected);
}

TEST_F(PackageVerificationTest, FailsClosedWithoutThePublisherKey) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    // The package stays correctly signed. Without the key there is nothing to check it against,
    // and that has to end in a refusal, not in a skipped check.
    std::filesystem::remove(sandbox.path("/usr/local/quillmar/trust/publisher.pub"));
    auto refused = verifyArtifact(package);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCase(), Case::spctlRejected);
}

TEST_F(PackageVerificationTest, ContentsAreChecked) {
    struct Row {
        const char* name;
        // Edits fresh default options, which describe a valid 1.4.2 (57) package, so whatever it
        // changes is the cause of the refusal.
        std::function<void(UpdateSandbox::PackageOptions&)> change;
        Case expected;
        std::string text;
    };
    // In the version texts, "manifest" is what the caller asked for, "package" is what the app
    // inside says and "receipt" is the package's own version. The first row changes the identifier
    // and the signing identity together, so that the app's signature still agrees with the app and
    // the identifier check is the one that speaks.
    const std::vector<Row> rows = {
        {"app identifier", [](auto& o) { o.appBundleID = o.appSignedAs = "com.example.Other"; },
         Case::packageIdentityRejected, "unexpected app bundle identifier"},
        {"package identifier", [](auto& o) { o.packageID = "com.example.installer"; }, Case::packageIdentityRejected,
         "package=com.example.installer, app=com.fernhollow.Quillmar"},
        {"unsigned app", [](auto& o) { o.appSignedAs = ""; }, Case::packageIdentityRejected,
         "embedded app signature invalid"},
        {"app signed as another identity", [](auto& o) { o.appSignedAs = "com.fernhollow.QuillmarRecovery"; },
         Case::packageIdentityRejected, "embedded app identity or hardened runtime invalid"},
        {"version without build", [](auto& o) { o.packageVersion = "1.4.2"; }, Case::manifestVersionMismatch,
         "manifest=1.4.2 (57), package=1.4.2 (57), receipt=1.4.2"},
        {"other build", [](auto& o) { o.build = "56"; }, Case::manifestVersionMismatch,
         "manifest=1.4.2 (57), package=1.4.2 (56), receipt=1.4.2.56"},
        {"empty identifier", [](auto& o) { o.packageID = ""; }, Case::invalidPackageMetadata,
         "PackageInfo identifier/version missing"},
        {"empty app version",
         [](auto& o) {
             o.version = "";
             o.packageVersion = "1.4.2.57";
         },
         Case::invalidPackageMetadata, "app version fields missing"},
    };
    int index = 0;
    for (const auto& row : rows) {
        // Names the row in a failure message, since the assertions below are shared by all rows.
        SCOPED_TRACE(row.name);
        UpdateSandbox::PackageOptions options;
        row.change(options);
        // The counter gives each package a file name of its own within the one sandbox.
        auto refused = verifyArtifact(sandbox.makePackage("Quillmar-case" + std::to_string(++index) + ".pkg", options));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->errorCase(), row.expected);
        EXPECT_EQ(refused->text(), row.text);
    }
}

TEST_F(PackageVerificationTest, MissingDaemonProgramIsAFileError) {
    UpdateSandbox::PackageOptions options;
    options.withDaemon = false;
    auto package = sandbox.makePackage("Quillmar-nodaemon.pkg", options);
    // Caught by hand because the missing program is reported as a file error, not as one of the
    // installer's cases.
    try {
        assembly->packages().validatePackageArtifact(package.string(), UpdateSandbox::sha256Of(package), "1.4.2", "57");
        FAIL() << "accepted a package without its daemon program";
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.code(), update::UpdateFileError::noSuchFile);
    }
}

TEST_F(PackageVerificationTest, PathRules) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto folder = package.parent_path();
    // Each entry fails for one reason: a folder with a package's name, a file of zero bytes, an
    // extension in upper case, and a link that sits in the accepted folder but leads out of it.
    // The upper-case and outside files hold a byte, so emptiness cannot be what refuses them.
    std::filesystem::create_directories(folder / "folder.pkg");
    std::ofstream(folder / "empty.pkg");
    std::ofstream(folder / "upper.PKG") << "x";
    std::filesystem::create_directories(sandbox.path("/elsewhere"));
    std::ofstream(sandbox.path("/elsewhere/outside.pkg")) << "x";
    std::filesystem::create_symlink(sandbox.path("/elsewhere/outside.pkg"), folder / "link.pkg");

    // Surrounding white space is trimmed from the path before it is judged.
    EXPECT_EQ(assembly->packages().normalizedPackagePath("  " + package.string() + "\n"), package);
    // Leaves the folder and enters it again by name. The dots are resolved first, so the result
    // equals the direct path and the detour is accepted.
    EXPECT_EQ(assembly->packages().normalizedPackagePath((folder / "../Updates" / package.filename()).string()),
              package);

    // Inside the accepted folder, an absent file or a folder counts as a missing package. A
    // location outside it is an invalid path, even where no such file exists, so the place is
    // judged before the file is looked for.
    const std::vector<std::pair<std::string, Case>> refused = {
        {"", Case::invalidPackagePath},
        {"   ", Case::invalidPackagePath},
        {(folder / "upper.PKG").string(), Case::invalidPackagePath},
        {(folder / "folder.pkg").string(), Case::missingPackage},
        {(folder / "absent.pkg").string(), Case::missingPackage},
        {(folder / "empty.pkg").string(), Case::invalidPackagePath},
        {sandbox.path("/elsewhere/outside.pkg").string(), Case::invalidPackagePath},
        {(folder / "link.pkg").string(), Case::invalidPackagePath},
        {"/etc/passwd.pkg", Case::invalidPackagePath},
    };
    for (const auto& [path, expected] : refused) {
        SCOPED_TRACE(path);
        auto error = refusal([&] { assembly->packages().normalizedPackagePath(path); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), expected);
    }
}

TEST_F(PackageVerificationTest, SizeLimitIsInclusive) {
    // The sandbox's temporary folder is accepted as well as the updates folder used by the other
    // path tests.
    const auto folder = sandbox.path("/tmp");
    std::filesystem::create_directories(folder);
    const auto largest = folder / "largest.pkg";
    const auto tooLarge = folder / "too-large.pkg";
    // The files have to exist before they can be resized.
    std::ofstream(largest).close();
    std::ofstream(tooLarge).close();
    // 524,288,000 bytes is 500 times 1024 times 1024. Exactly that size passes, and one byte more
    // is refused.
    std::filesystem::resize_file(largest, 524'288'000);  // sparse: nothing is written
    std::filesystem::resize_file(tooLarge, 524'288'001);
    EXPECT_EQ(assembly->packages().normalizedPackagePath(largest.string()), largest);
    auto error = refusal([&] { assembly->packages().normalizedPackagePath(tooLarge.string()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::invalidPackagePath);
}

TEST_F(PackageVerificationTest, ExpectedDigestForm) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An expected digest may come in upper case with white space around it; it is trimmed and
    // lowered before the comparison, and the reply carries the lower-case form.
    auto artifact = assembly->packages().validatePackageArtifact(package.string(), " " + upper + "\n", "1.4.2", "57");
    EXPECT_EQ(artifact.validation.sha256, digest);

    // 63 characters, 65 characters, and 64 characters of which the first is not a hex digit.
    for (const auto& bad : std::vector<std::string>{digest.substr(1), digest + "0", "g" + digest.substr(1)}) {
        // The valid check above may already have run tools, so the count is compared with its
        // value just before the call and not with zero.
        auto before = sandbox.runner->requests().size();
        auto error =
            refusal([&] { assembly->packages().validatePackageArtifact(package.string(), bad, "1.4.2", "57"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::invalidChecksum);
        EXPECT_EQ(sandbox.runner->requests().size(), before) << "a tool ran for a malformed digest";
    }
}

TEST_F(PackageVerificationTest, StrictlyNewerThanTheInstalledApp) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);

    // With no installed app every package check passes and then the app's absence is reported.
    EXPECT_THROW(assembly->packages().validatePackage(package.string(), digest, "1.4.2", "57"),
                 update::UpdateFileError);

    // The same version and build as the candidate: equal is not newer, so it is refused.
    sandbox.installApp("1.4.2", "57");
    auto error = refusal([&] { assembly->packages().validatePackage(package.string(), digest, "1.4.2", "57"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::downgradeRejected);
    EXPECT_EQ(error->description(),
              "update package is not newer than the installed app: candidate=1.4.2 (57), installed=1.4.2 (57)");
    // The artifact check does not look at the installed app, so the same package still passes
    // there.
    EXPECT_NO_THROW(assembly->packages().validatePackageArtifact(package.string(), digest, "1.4.2", "57"));

    // The version decides before the build: 1.4.2 (57) is older than 1.5 (1), although 57 is
    // greater than 1.
    sandbox.installApp("1.5", "1");
    error = refusal([&] { assembly->packages().validatePackage(package.string(), digest, "1.4.2", "57"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::downgradeRejected);
}

TEST_F(PackageVerificationTest, InstalledAppMustBeTrusted) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    // At 1.4.1 (50) this app is older than the candidate, so the version rule would accept the
    // package; the refusal comes from the state of the installed app's signature.
    sandbox.makeApp(sandbox.path("/Applications/Quillmar.app"), "com.fernhollow.Quillmar", "1.4.1", "50", "");
    auto error = refusal([&] { assembly->packages().validatePackage(package.string(), digest, "1.4.2", "57"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "installed app signature invalid");
}

TEST_F(PackageVerificationTest, PackageSwappedAfterVerificationIsRefused) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    auto first = verifyArtifact(package);
    // The description is evaluated only when the assertion fails, so reading through the optional
    // here does not touch an empty one.
    ASSERT_FALSE(first) << first->description();

    // The user's file is replaced by another, equally well signed package after the check.
    UpdateSandbox::PackageOptions other;
    // Different contents give the package a different digest while its signer stays the same.
    other.daemonContent = "#!/bin/sh\necho something else\n";
    auto replacement = sandbox.makePackage("other.pkg", other);
    // The signature file has to move along with the package. If the old one stayed, the signature
    // would no longer match, and the test would not show that a good signature alone is not
    // enough.
    std::filesystem::rename(replacement, package);
    std::filesystem::rename(replacement.string() + ".qmsig", package.string() + ".qmsig");

    // The root-owned copy is what gets verified again and installed; it is not the package
    // the release named.
    auto staged = assembly->packages().stageRootOwnedCopy(package.string());
    // The digest is still the one taken before the swap. Computing it again from the staged copy
    // would make any replacement match itself.
    auto error = refusal([&] { assembly->packages().validatePackageArtifact(staged.string(), digest, "1.4.2", "57"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::checksumMismatch);
}

TEST_F(PackageVerificationTest, PackageSwappedForALinkIsRefused) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    // The moved file has the same bytes, so nothing is wrong with the contents; the link at the
    // package's path is what staging refuses.
    std::filesystem::rename(package, sandbox.path("/tmp-moved.pkg"));
    std::filesystem::create_symlink(sandbox.path("/tmp-moved.pkg"), package);
    auto error = refusal([&] { assembly->packages().stageRootOwnedCopy(package.string()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::invalidPackagePath);
}

TEST_F(PackageVerificationTest, StagedCopyIsPrivateAndVerifies) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    ::chmod(package.c_str(), 0644);
    // The source was just made readable by everyone, so the 0600 expected below shows that the
    // copy does not take over the source's mode.
    auto staged = assembly->packages().stageRootOwnedCopy(package.string());

    const auto folder = sandbox.path("/Library/Application Support/Quillmar/Updates");
    EXPECT_EQ(staged.parent_path(), folder);
    EXPECT_TRUE(staged.filename().string().starts_with("Quillmar-"));
    EXPECT_EQ(staged.extension(), ".pkg");
    struct stat info {};
    ASSERT_EQ(::stat(staged.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The folder is closed to other users too, so they can neither list it nor replace the copy in
    // it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(UpdateSandbox::sha256Of(staged), digest);
    // Verifying needs the signature as well, so staging must have brought it along with the
    // package bytes.
    EXPECT_NO_THROW(assembly->packages().validatePackageArtifact(staged.string(), digest, "1.4.2", "57"));
}

TEST_F(PackageVerificationTest, ConcurrentVerificationsBothSucceed) {
    auto package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    const auto digest = UpdateSandbox::sha256Of(package);
    // Written by the second thread and read here only after the join, so it needs no lock.
    std::optional<UpdateInstallerError> first;
    // Both threads use one assembly and one package at the same time, so working files of one
    // verification must not disturb the other. An exception of another type leaving this lambda
    // would end the whole test program.
    std::thread other([&] {
        first = refusal([&] { assembly->packages().validatePackageArtifact(package.string(), digest, "1.4.2", "57"); });
    });
    auto second =
        refusal([&] { assembly->packages().validatePackageArtifact(package.string(), digest, "1.4.2", "57"); });
    other.join();
    EXPECT_FALSE(first) << first->description();
    EXPECT_FALSE(second) << second->description();
}

}  // namespace
}  // namespace quillmar::testing
