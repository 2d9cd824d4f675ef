// The recovery app's own checks on a package, and the privileged hand-off into the root-owned
// recovery folder, in a private host root with packages the test makes and signs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/core/ProcessRunner.h"
#include "platform/security/Sha256.h"
#include "recovery/Core/RecoveryPackageStager.h"
#include "recovery/Core/RecoveryPackageTrust.h"
#include "recovery/Core/RecoveryProcessRunner.h"
#include "shared/Update/ProtectedReleaseFloor.h"
#include "tests/recovery/RecoverySandbox.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using recovery::RecoveryPackageStager;
using recovery::RecoveryPackageTrust;
using recovery::RecoveryProcessRunner;

// Replaces the content of an existing file. The mode is set with chmod after writing, so the
// process's umask has no say in it.
void writeFile(const fs::path& file, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), mode);
}

// A published release and its signature, put where a download would lie.
void copyRelease(const fs::path& release, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(release, to, fs::copy_options::overwrite_existing);
    // The signature is found by the file's full name plus ".qmsig", so it has to be copied under
    // the new name along with the package.
    fs::copy_file(release.string() + ".qmsig", to.string() + ".qmsig", fs::copy_options::overwrite_existing);
}

mode_t modeOf(const fs::path& file) {
    // Zeroed, so a file that can't be examined yields mode 0, which matches none of the expected
    // modes. lstat looks at a link itself and not at its target.
    struct stat info {};
    ::lstat(file.c_str(), &info);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100644
    // becomes 0644.
    return info.st_mode & 07777;
}

class RecoveryProcessRunnerTest : public ::testing::Test {
protected:
    // The runner member is given the folder's path before the folder exists. It is made here,
    // before any test runs a process.
    RecoveryProcessRunnerTest() { fs::create_directories(folder()); }
    fs::path folder() const { return temp_.path() / "tmp"; }

    // The members build on each other in this order: the system runner needs the temporary root,
    // and the runner under test needs both.
    TempDir temp_;
    platform::SystemProcessRunner system_{platform::ToolPaths(platform::HostRoot(temp_.path()))};
    RecoveryProcessRunner runner_{system_, folder()};
};

TEST_F(RecoveryProcessRunnerTest, BothStreamsArriveInTheOrderWrittenAndNoFileStays) {
    // "two" goes to the error stream between two lines of standard output. Collecting the streams
    // apart and joining them afterwards would put it first or last.
    auto result = runner_.runProcess("/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, 30);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");
    EXPECT_TRUE(RecoverySandbox::namesIn(folder()).empty());
}

TEST_F(RecoveryProcessRunnerTest, WhatCannotStartOrOverrunsOrIsNotTextFails) {
    // A program that can't start is reported as exit code 1 with no output and no exception. A
    // caller can't tell it by the code from a tool that ran and returned 1.
    auto missing = runner_.runProcess("/usr/bin/quillmar-no-such-tool", {}, 30);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, "");

    // Ignores the polite request, so only the kill after the grace ends it.
    auto stubborn = runner_.runProcess("/bin/sh", {"-c", "trap '' TERM; echo started; sleep 30"}, 0.2);
    // Only a non-zero code is pinned. The shell would sleep for 30 seconds, so a zero here would
    // mean that the limit of 0.2 seconds was not kept.
    EXPECT_NE(stubborn.exitCode, 0);

    // These two bytes never occur in valid UTF-8. The exit code stays 0 and the output is dropped
    // as a whole, so empty output doesn't prove that a tool printed nothing.
    auto binary = runner_.runProcess("/bin/sh", {"-c", "printf '\\377\\376'"}, 30);
    EXPECT_EQ(binary.exitCode, 0);
    EXPECT_EQ(binary.output, "");
    EXPECT_TRUE(RecoverySandbox::namesIn(folder()).empty());
}

// Beyond line feed and CRLF, the vertical tab, the form feed and the Unicode breaks U+0085, U+2028
// and U+2029 end a line too. Lines are trimmed, and those left empty are dropped: "  a  \r\n\r\n
// b" gives "a" and "b". The literals are split after each escape because a hex escape would
// otherwise swallow a following letter such as c or d.
TEST(RecoveryOutputLines, EveryLineBreakSplitsAndBlankLinesGo) {
    const struct {
        std::string output;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"  \n\t\n", {}},
        {"a\nb", {"a", "b"}},
        {"  a  \r\n\r\n b\x0b"
         "c\x0c"
         "d",
         {"a", "b", "c", "d"}},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9"
         "d",
         {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RecoveryProcessRunner::outputLines(c.output), c.lines) << c.output;
}

TEST(RecoveryPackageDigest, StreamsTheFileInChunks) {
    TempDir temp;
    writeFile(temp.path() / "empty", "");
    // The well-known SHA-256 of zero bytes: an empty file has a digest and is not an error.
    EXPECT_EQ(RecoveryPackageTrust::sha256(temp.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The length is an exact multiple of the chunk, so the file ends right at a chunk's edge and
    // the reader has to cope with nothing being left after a full read.
    std::string twoChunks(2 * RecoveryPackageTrust::kHashingChunkBytes, '\0');
    // The low byte of i * 7 varies the content: 0, 7, 14 and so on, with 37 * 7 = 259 wrapping to
    // 3.
    for (std::size_t i = 0; i < twoChunks.size(); ++i) twoChunks[i] = static_cast<char>(i * 7);
    writeFile(temp.path() / "two", twoChunks);
    // The expected digest is computed from the whole string in one call, so the chunked reading is
    // checked against a separate path.
    EXPECT_EQ(RecoveryPackageTrust::sha256(temp.path() / "two"), platform::Sha256::hexOf(twoChunks));
    // A file that can't be read throws. An empty or made-up digest returned instead could be
    // compared as if it were real.
    EXPECT_THROW(RecoveryPackageTrust::sha256(temp.path() / "missing"), std::system_error);
}

class RecoveryPackageTrustTest : public ::testing::Test {
protected:
    RecoverySandbox sandbox;
};

// The refusal tests below rest on this one: the default release passes, so a case that changes one
// field is refused for that field.
TEST_F(RecoveryPackageTrustTest, TheSignedReleaseTheManifestNamesIsTrusted) {
    const RecoverySandbox::Release release;
    const auto package = sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release);
    EXPECT_TRUE(sandbox.trust->locallyTrustedPackage(package, RecoverySandbox::manifestFor(release, package)));
    EXPECT_TRUE(sandbox.temporaryLeftovers().empty());
}

TEST_F(RecoveryPackageTrustTest, APackageThatIsNotThePublishersReleaseIsRefused) {
    using Release = RecoverySandbox::Release;
    // Each case changes a single property of the default release. The package version case drops
    // only the build, 2.4.1 in place of 2.4.1.87.
    const struct {
        const char* what;
        std::function<void(Release&)> change;
    } cases[] = {
        {"signed with another key", [](Release& r) { r.foreignKey = true; }},
        {"signed by another team", [](Release& r) { r.team = "AAAAAAAAAA"; }},
        {"another package identifier", [](Release& r) { r.packageID = "com.quillmar.other"; }},
        {"package version without the build", [](Release& r) { r.packageVersion = "2.4.1"; }},
        {"another app identifier", [](Release& r) { r.appID = "com.fernhollow.QuillmarX"; }},
        {"an app of another version", [](Release& r) { r.appVersion = "2.4.0"; }},
        {"an app without the hardened runtime", [](Release& r) { r.appHardenedRuntime = false; }},
        {"a daemon signed as another program", [](Release& r) { r.daemonSignedAs = "quillmar-node-x"; }},
    };
    for (const auto& c : cases) {
        Release release;
        c.change(release);
        const auto package = sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release);
        // The manifest describes the unchanged release but takes its digest and size from the
        // package at hand. Those two fit, so the refusal has to come from the signature or from
        // what is inside the package.
        Release expected;
        EXPECT_FALSE(sandbox.trust->locallyTrustedPackage(package, RecoverySandbox::manifestFor(expected, package)))
            << c.what;
        // The checks must tidy up on a refusal as well, not only when they reach the end.
        EXPECT_TRUE(sandbox.temporaryLeftovers().empty()) << c.what;
    }
}

TEST_F(RecoveryPackageTrustTest, AChangedPackageOrAnotherReleaseInTheManifestIsRefused) {
    const RecoverySandbox::Release release;
    const auto package = sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release);
    auto manifest = RecoverySandbox::manifestFor(release, package);
    // Everything else in the manifest still fits the file, so only the build, 88 against the
    // package's 87, can cause the refusal.
    manifest.bundleVersion = "88";
    EXPECT_FALSE(sandbox.trust->locallyTrustedPackage(package, manifest));

    // The manifest in the next check is made after this byte is added, so its digest and size
    // match the changed file. What no longer fits is the signature.
    std::ofstream(package, std::ios::app) << "x";
    EXPECT_FALSE(sandbox.trust->locallyTrustedPackage(package, RecoverySandbox::manifestFor(release, package)));
    EXPECT_TRUE(sandbox.temporaryLeftovers().empty());
}

class RecoveryPackageStagerTest : public ::testing::Test {
protected:
    fs::path actor() const { return sandbox.path(RecoveryPackageStager::kRecoveryActor); }

    // Writing comes before signing, because the signature covers the content. The defaults give an
    // actor that passes, and a test spoils one argument or changes the file afterwards.
    void makeActor(const std::string& signedAs = "quillmar-node", bool hardenedRuntime = true) {
        writeFile(actor(), "#!/bin/sh\necho staged\n", 0755);
        sandbox.update.sign(actor(), signedAs, UpdateSandbox::kTeam, hardenedRuntime);
    }

    // A staged copy as the privileged step leaves it, in the recovery folder.
    fs::path stagedCopy(const std::string& name, mode_t mode = 0644) {
        // The content is no real package and has no signature. That is enough for the acceptance
        // check, which the tests exercise through the copy's place, name, kind and mode.
        const fs::path file = sandbox.recoveryFolder() / name;
        writeFile(file, "package", mode);
        return file;
    }

    RecoverySandbox sandbox;
    // In lower case, as the accepted staging names have it. The upper-case form of the same digits
    // is among the refused names.
    const std::string uuid = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";
};

TEST_F(RecoveryPackageStagerTest, OnlyASignedActorThatOnlyRootMayChangeIsTrusted) {
    EXPECT_FALSE(sandbox.stager->trustedRecoveryActor()) << "missing";
    makeActor();
    // The unspoiled actor has to pass first, or the refusals below would prove nothing.
    EXPECT_TRUE(sandbox.stager->trustedRecoveryActor());

    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"group-writable", [&] { ::chmod(actor().c_str(), 0775); }},
        {"writable by others", [&] { ::chmod(actor().c_str(), 0757); }},
        {"in a folder others may change", [&] { ::chmod(actor().parent_path().c_str(), 0777); }},
        {"signed as another program", [&] { makeActor("quillmar-node-helper"); }},
        {"without the hardened runtime", [&] { makeActor("quillmar-node", false); }},
        {"changed after signing", [&] { std::ofstream(actor(), std::ios::app) << "# more\n"; }},
        {"a link to a signed program",
         [&] {
             // The program and its signature move together, so the link's target would pass by
             // itself. Only the link in the actor's place is left to refuse.
             const fs::path real = actor().parent_path() / "real-actor";
             fs::rename(actor(), real);
             fs::rename(fs::path(actor().string() + ".qmsig"), fs::path(real.string() + ".qmsig"));
             fs::create_symlink(real, actor());
         }},
    };
    for (const auto& c : cases) {
        // Removes the folder too, not just the actor: one case opens the folder's mode, and that
        // would otherwise carry over and refuse the next case for the wrong reason.
        fs::remove_all(actor().parent_path());
        makeActor();
        // Runs after signing, so the cases that touch the file or its folder act on an actor that
        // was valid a moment before.
        c.change();
        EXPECT_FALSE(sandbox.stager->trustedRecoveryActor()) << c.what;
    }
}

TEST_F(RecoveryPackageStagerTest, TheVerifierRunsTheActorWithAnArgumentListAndAnswersItsLastLine) {
    makeActor();
    // The prompt gives this prepared answer in place of running anything. The blank line at the
    // end of the text must not be taken for the last line.
    sandbox.prompt->answerWith([](const platform::AdministratorRequest&) {
        return RecordingAdministratorPrompt::printed("checking\n/staged/path.pkg\n\n");
    });
    // Holds a space, both kinds of quotes and a backslash. The comparison with the recorded
    // request below shows that none of them is quoted or altered on the way.
    const std::vector<std::string> arguments = {"--update-recovery-package-stage", "/a b/it's \"x\"\\.pkg",
                                                std::string(64, 'A'), "2.4.1", "87"};
    EXPECT_EQ(sandbox.stager->runPrivilegedVerifier(arguments), "/staged/path.pkg");
    ASSERT_EQ(sandbox.prompt->requests().size(), 1u);
    EXPECT_EQ(sandbox.prompt->requests()[0],
              (platform::AdministratorRequest{RecoveryPackageStager::kRecoveryActor, arguments,
                                              "Quillmar 복구 패키지를 검증합니다."}));

    using Outcome = platform::AdministratorPrompt::Outcome;
    // Exits with 1 but prints a plausible path. The exit code must win, or a refused package would
    // be taken as staged.
    Outcome failed = RecordingAdministratorPrompt::completed(1, "refused");
    failed.standardOutput = "/staged/path.pkg\n";
    const struct {
        Outcome outcome;
        std::optional<std::string> answer;
    } cases[] = {
        {RecordingAdministratorPrompt::cancelled(), std::nullopt},
        {RecordingAdministratorPrompt::notStarted("no prompt"), std::nullopt},
        {failed, std::nullopt},
        {RecordingAdministratorPrompt::printed(" \n\t\n"), std::nullopt},
        {RecordingAdministratorPrompt::printed("one\r\ntwo  \n"), "two"},
    };
    // Each outcome without a usable line gives an empty optional, never an empty string. The last
    // case shows the trimming: from "one\r\ntwo  \n" the answer is "two".
    for (const auto& c : cases) {
        sandbox.prompt->answerWith([&](const platform::AdministratorRequest&) { return c.outcome; });
        EXPECT_EQ(sandbox.stager->runPrivilegedVerifier({}), c.answer);
    }
}

TEST_F(RecoveryPackageStagerTest, TheFallbackHelperCopiesThePackageRootOwnedAndComparesItsDigest) {
    // Puts the built helper in place, so the staging steps are really carried out here and not
    // answered by a script.
    sandbox.installHelper();
    // A path that holds every character a shell would have had to be told about.
    const fs::path package = sandbox.root() / "odd 'name' \\ \"here\" $(x)" / "Quillmar-2.4.1.87.pkg";
    copyRelease(sandbox.makeRelease("Quillmar-2.4.1.87.pkg", {}), package);
    // The digest goes over in upper case. The staging must still match it with the file's, and the
    // request recorded below must show it just as it was given.
    std::string upper = UpdateSandbox::sha256Of(package);
    // toupper is undefined for a negative char, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const auto answer = sandbox.stager->runPrivilegedFallbackStager(package, upper, "2.4.1", "87");
    ASSERT_TRUE(answer) << sandbox.prompt->transcript();
    // The helper's answer is only text. It has to pass this check before it is used as the path of
    // a staged package.
    const auto staged = sandbox.stager->acceptedStagedPackage(*answer);
    ASSERT_TRUE(staged) << *answer;
    EXPECT_EQ(readFile(*staged), readFile(package));
    EXPECT_EQ(readFile(staged->string() + ".qmsig"), readFile(package.string() + ".qmsig"));
    // Everyone may read the copy and its signature, and only the owner may write. The next check
    // on the folders matters as much, since write access to a folder is enough to replace a file
    // in it.
    EXPECT_EQ(modeOf(*staged), 0644u);
    EXPECT_EQ(modeOf(staged->string() + ".qmsig"), 0644u);
    EXPECT_EQ(modeOf(sandbox.recoveryFolder()), 0755u);
    EXPECT_EQ(modeOf(sandbox.path(recovery::RecoveryFallbackStaging::kProductFolder)), 0755u);
    EXPECT_TRUE(fs::exists(package)) << "the download stays for its owner to remove";
    // A fixed program with an argument list, never a shell with a script.
    ASSERT_EQ(sandbox.prompt->requests().size(), 1u);
    EXPECT_EQ(sandbox.prompt->requests()[0],
              (platform::AdministratorRequest{recovery::RecoveryHelper::kProgram,
                                              {"stage-package", package.string(), upper, "2.4.1", "87"},
                                              "Quillmar 복구 패키지를 안전하게 준비합니다."}));
}

TEST_F(RecoveryPackageStagerTest, AFallbackDigestMismatchLeavesNothing) {
    sandbox.installHelper();
    const fs::path package = sandbox.root() / "Quillmar-2.4.1.87.pkg";
    writeFile(package, "the package");
    writeFile(package.string() + ".qmsig", "signature");
    // The digest has the right length and alphabet but belongs to another content, so it is the
    // comparison that is tested and not the argument's form.
    EXPECT_EQ(sandbox.stager->runPrivilegedFallbackStager(package, std::string(64, 'a'), "2.4.1", "87"), std::nullopt);
    // Neither a finished copy nor a partial one may stay. The list is also empty if the folder was
    // never made, so the test leaves open how far the staging got.
    EXPECT_EQ(RecoverySandbox::namesIn(sandbox.recoveryFolder()), std::vector<std::string>{});
}

// Root reads nothing by a name the user can swap: whatever the user plants at the download or
// its signature, no file they could not read themselves comes out readable in root's folder.
TEST_F(RecoveryPackageStagerTest, WhatTheUserPlantsAtTheDownloadNeverYieldsAReadableCopy) {
    // The real helper runs against each planted arrangement. Nothing in the answers is prepared,
    // so a copy in the recovery folder would be one it truly made.
    sandbox.installHelper();
    const fs::path secret = sandbox.root() / "private/secret";
    writeFile(secret, "root's secret", 0600);
    const fs::path folder = sandbox.root() / "Users/user/Library/Caches/QuillmarRecovery/Updates";
    const fs::path package = folder / "Quillmar-2.4.1.87.pkg";
    const fs::path signature = package.string() + ".qmsig";
    // A pipe without a writer blocks a plain open for reading, so that case also shows that the
    // helper doesn't wait on one. The last case plants nothing and leaves the signature missing.
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"the signature a link to another file", [&] { fs::create_symlink(secret, signature); }},
        {"the download a link to another file",
         [&] {
             // The loop has already written an ordinary package here, and a link can't be created
             // over an existing name.
             fs::remove(package);
             fs::create_symlink(secret, package);
         }},
        {"the signature a pipe", [&] { ::mkfifo(signature.c_str(), 0600); }},
        {"the signature a folder", [&] { fs::create_directories(signature / "inside"); }},
        {"no signature", [] {}},
    };
    for (const auto& c : cases) {
        // Removes planted links without following them, so the secret file outlives each round.
        fs::remove_all(folder);
        writeFile(package, "the package");
        c.plant();
        // For a linked download the digest is that of the link's target. It would match whatever
        // following the link reads, so a refusal can't be put down to a wrong digest.
        const auto digest = UpdateSandbox::sha256Of(fs::is_symlink(package) ? secret : package);
        EXPECT_EQ(sandbox.stager->runPrivilegedFallbackStager(package, digest, "2.4.1", "87"), std::nullopt) << c.what;
        // Looks into any file left behind before the check for an empty folder, so a failure shows
        // whether the secret's content got out and not just that something stayed.
        for (const auto& name : RecoverySandbox::namesIn(sandbox.recoveryFolder()))
            EXPECT_EQ(readFile(sandbox.recoveryFolder() / name).find("secret"), std::string::npos) << c.what;
        EXPECT_EQ(RecoverySandbox::namesIn(sandbox.recoveryFolder()), std::vector<std::string>{}) << c.what;
    }
}

// Root reads the download with the asking user's rights only: a file that user could not read
// (another's, or one only root may read) is never copied for them.
TEST_F(RecoveryPackageStagerTest, TheHelperReadsTheDownloadWithTheAskingUsersRightsOnly) {
    // Giving files to another account and taking on its rights both need root, so the test is
    // skipped for an ordinary user.
    if (::geteuid() != 0) GTEST_SKIP() << "taking another user's rights needs root";
    sandbox.installHelper();
    const uid_t nobody = 65534;
    auto environment = RecordingAdministratorPrompt::ownEnvironment(sandbox.root().string());
    // pkexec sets this variable to the uid of the user who asked. Setting it here makes the helper
    // see another asking user than the one that runs the test.
    environment["PKEXEC_UID"] = std::to_string(nobody);
    RecordingAdministratorPrompt asNobody(sandbox.root().string(), environment);
    // The sandbox's own stager is bound to the sandbox's prompt, so a second one is needed to go
    // through the prompt with the changed environment.
    const RecoveryPackageStager stager({
        .root = platform::HostRoot(sandbox.root()),
        .prompt = asNobody,
        .signedCode = *sandbox.signedCode,
        .privilegedUser = ::geteuid(),
    });
    // The asking user's own download, in a folder they may read.
    const fs::path folder = sandbox.root() / "nobody";
    const fs::path package = folder / "Quillmar-2.4.1.87.pkg";
    copyRelease(sandbox.makeRelease("Quillmar-2.4.1.87.pkg", {}), package);
    ::chmod(sandbox.root().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    // Both the package and its signature are handed to the asking user. Root made them, and the
    // later cases show that a package of root's is not accepted for that user.
    ASSERT_EQ(::lchown(package.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::lchown((package.string() + ".qmsig").c_str(), nobody, nobody), 0);
    // The positive case: the same call succeeds for the user's own download, so the refusals
    // further down don't come from the changed environment as such.
    const auto answer = stager.runPrivilegedFallbackStager(package, UpdateSandbox::sha256Of(package), "2.4.1", "87");
    ASSERT_TRUE(answer) << asNobody.transcript();
    EXPECT_TRUE(stager.acceptedStagedPackage(*answer));

    // Root's file that the asking user cannot read, and a file of root's they may read but is
    // not theirs.
    const fs::path secret = folder / "Quillmar-2.4.2.88.pkg";
    writeFile(secret, "root's secret", 0600);
    writeFile(secret.string() + ".qmsig", "signature");
    // Only the signature is given away, so the package remains the one file of the pair that isn't
    // the asking user's.
    ASSERT_EQ(::lchown((secret.string() + ".qmsig").c_str(), nobody, nobody), 0);
    const fs::path notTheirs = folder / "Quillmar-2.4.3.89.pkg";
    // With mode 0644 the asking user could read this file. It is refused all the same, so being
    // able to read it is not enough.
    writeFile(notTheirs, "someone else's", 0644);
    writeFile(notTheirs.string() + ".qmsig", "signature");
    ASSERT_EQ(::lchown((notTheirs.string() + ".qmsig").c_str(), nobody, nobody), 0);
    // The first staging left its files in the folder, so the refusals are checked by comparing the
    // listing before and after and not by expecting an empty folder.
    const auto before = RecoverySandbox::namesIn(sandbox.recoveryFolder());
    EXPECT_EQ(stager.runPrivilegedFallbackStager(secret, UpdateSandbox::sha256Of(secret), "2.4.1", "87"), std::nullopt);
    EXPECT_EQ(stager.runPrivilegedFallbackStager(notTheirs, UpdateSandbox::sha256Of(notTheirs), "2.4.1", "87"),
              std::nullopt);
    EXPECT_EQ(RecoverySandbox::namesIn(sandbox.recoveryFolder()), before);
}

// The helper itself keeps its mode and only its folder is opened. That must be enough to refuse
// it, since whoever may write to a folder can replace the files in it. The check comes before the
// prompt, so nobody is asked to approve a program that won't be run.
TEST_F(RecoveryPackageStagerTest, AHelperSomeoneElseCouldChangeIsNeverRunAsRoot) {
    sandbox.installHelper();
    const fs::path package = sandbox.root() / "Quillmar-2.4.1.87.pkg";
    writeFile(package, "the package");
    writeFile(package.string() + ".qmsig", "signature");
    ::chmod(sandbox.path(recovery::RecoveryHelper::kProgram).parent_path().c_str(), 0777);
    EXPECT_EQ(sandbox.stager->runPrivilegedFallbackStager(package, UpdateSandbox::sha256Of(package), "2.4.1", "87"),
              std::nullopt);
    EXPECT_TRUE(sandbox.prompt->requests().empty());
}

// Root judges what it stages itself, whatever the app checked as its user: only the publisher's
// release that the manifest names, at or above the protected release floor, is staged.
TEST_F(RecoveryPackageStagerTest, TheHelperStagesOnlyThePublishersReleaseTheManifestNames) {
    sandbox.installHelper();
    using Release = RecoverySandbox::Release;
    const fs::path floor = sandbox.path(shared::ProtectedReleaseFloor::kMacPath);
    // Writes the floor as the property list that ProtectedReleaseFloor itself produces. The mode
    // is a parameter because a floor that others may write to must not be relied on.
    const auto setFloor = [&](const std::string& version, const std::string& build, mode_t mode) {
        writeFile(floor,
                  *shared::ProtectedReleaseFloor{std::string(shared::ProtectedReleaseFloor::kSchemaVersion), version,
                                                 build, "2026-01-01T00:00:00Z"}
                       .propertyList(),
                  mode);
    };
    // An empty function means "leave as is". Calling one would throw std::bad_function_call, so
    // the loop tests each before using it. The floor cases cover both sides: 2.4.1 build 87 equals
    // the floor and is staged, while a floor of 2.4.2 build 1 is higher despite its smaller build,
    // because the version counts before the build. A floor of 1.0 would let the release through by
    // its value, so that case is refused for the file's mode.
    const struct {
        const char* what;
        std::function<void(Release&)> release;
        std::string manifestBuild;
        std::function<void()> before;
        bool staged;
    } cases[] = {
        {"the publisher's release", {}, "87", {}, true},
        {"signed with a key that is not the publisher's", [](Release& r) { r.foreignKey = true; }, "87", {}, false},
        {"signed by another team", [](Release& r) { r.team = "Z9Z9Z9Z9Z9"; }, "87", {}, false},
        {"another package", [](Release& r) { r.packageID = "com.quillmar.other"; }, "87", {}, false},
        {"an app without the hardened runtime", [](Release& r) { r.appHardenedRuntime = false; }, "87", {}, false},
        {"another release than the manifest's", {}, "88", {}, false},
        {"at the protected release floor", {}, "87", [&] { setFloor("2.4.1", "87", 0600); }, true},
        {"below the protected release floor", {}, "87", [&] { setFloor("2.4.2", "1", 0600); }, false},
        {"a floor others may change", {}, "87", [&] { setFloor("1.0", "1", 0666); }, false},
    };
    const fs::path package = sandbox.root() / "Users/user/Downloads/Quillmar-2.4.1.87.pkg";
    for (const auto& c : cases) {
        // Each case starts with no staged files and no floor. Without this the count at the end
        // would include earlier copies, and a floor from one case would rule the next. Removing a
        // floor that isn't there is no error.
        fs::remove_all(sandbox.recoveryFolder());
        fs::remove(floor);
        if (c.before) c.before();
        Release release;
        if (c.release) c.release(release);
        copyRelease(sandbox.makeRelease("Quillmar-2.4.1.87.pkg", release), package);
        // The digest is always that of the file just copied, so it never explains a refusal. Only
        // the build handed over varies, and with 88 it contradicts the package.
        const auto answer = sandbox.stager->runPrivilegedFallbackStager(package, UpdateSandbox::sha256Of(package),
                                                                        "2.4.1", c.manifestBuild);
        EXPECT_EQ(answer.has_value(), c.staged) << c.what << ": " << sandbox.prompt->transcript();
        const auto names = RecoverySandbox::namesIn(sandbox.recoveryFolder());
        // A staged release is two files, the package and its signature. A refused one must leave
        // neither.
        EXPECT_EQ(names.size(), c.staged ? 2u : 0u) << c.what << ": " << ::testing::PrintToString(names);
    }
}

// The installer runs as root on a copy in the recovery folder only once root has checked that
// copy itself: a package someone else built and put there unsigned never reaches it.
TEST_F(RecoveryPackageStagerTest, TheInstallerGetsOnlyAStagedCopyRootCheckedItself) {
    // The helper's install step is called through the prompt without the staging before it. What
    // it refuses, it has to find out from the files in the folder.
    sandbox.installHelper();
    const fs::path handed = sandbox.root() / "handed-to-the-installer";
    // Stands in for the installer and appends its second argument to a file. If that file exists
    // the installer ran, and each line in it is one run.
    writeFile(sandbox.path(recovery::RecoveryHelper::kInstaller),
              "#!/bin/sh\necho \"$2\" >> '" + handed.string() + "'\n", 0755);
    const auto install = [&](const fs::path& staged) {
        return sandbox.prompt
            ->run({recovery::RecoveryHelper::kProgram, {"install-package", staged.string()}, "install"})
            .succeeded();
    };
    // Writes straight into the recovery folder under a valid staging name, with mode 0644. Place,
    // name and mode are as they should be, which leaves the signature to decide.
    const auto stage = [&](const std::string& name, const RecoverySandbox::Release& release) {
        const fs::path staged = sandbox.recoveryFolder() / name;
        copyRelease(sandbox.makeRelease(name, release), staged);
        ::chmod(staged.c_str(), 0644);
        return staged;
    };

    RecoverySandbox::Release unsigned_;
    // The package does carry a signature, made with a key that is not the publisher's. So the
    // check has to judge the key and not just look for a signature file.
    unsigned_.foreignKey = true;
    const fs::path foreign = stage("Quillmar-1f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg", unsigned_);
    EXPECT_FALSE(install(foreign)) << sandbox.prompt->transcript();
    EXPECT_FALSE(fs::exists(handed)) << "the installer ran on a package root never verified";

    const fs::path release = stage("Quillmar-2f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg", {});
    EXPECT_TRUE(install(release)) << sandbox.prompt->transcript();
    // The installer gets the canonical path, with links on the way to the temporary root resolved.
    // The exact content also shows that it ran once and only for this release.
    EXPECT_EQ(readFile(handed), fs::canonical(release).string() + "\n");
    // Two packages with one signature each make four names. The refused package stays where it was
    // put; only the check's own files must be gone.
    EXPECT_TRUE(RecoverySandbox::namesIn(sandbox.recoveryFolder()).size() == 4u) << "nothing of the check stays";
}

TEST_F(RecoveryPackageStagerTest, OnlyARootOwnedCopyDirectlyInTheRecoveryFolderIsAccepted) {
    const std::string name = "Quillmar-" + uuid + ".pkg";
    const fs::path good = stagedCopy(name);
    // The answer comes back as a canonical path, not as the text that was passed in.
    EXPECT_EQ(sandbox.stager->acceptedStagedPackage(good.string()), fs::canonical(good));

    const fs::path folder = sandbox.recoveryFolder();
    const fs::path outside = sandbox.path("/Library/Application Support/Quillmar") / name;
    // Right name, right content and default mode, but a different folder. Its place is the only
    // thing against it.
    writeFile(outside, "package");
    // This link and the next have valid staging names. The first leads to the copy accepted above,
    // so it is refused for being a link and not for what it points to.
    fs::create_symlink(good, folder / ("Quillmar-1f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg"));
    fs::create_symlink(outside, folder / ("Quillmar-2f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg"));
    // One mode is too narrow and the next too wide. Acceptance asks for neither a private file nor
    // one that others can write.
    stagedCopy("Quillmar-3f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg", 0600);
    stagedCopy("Quillmar-4f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg", 0666);
    stagedCopy("Quillmar-0F8E2B1C-3D4A-4B5C-8D6E-7F8091A2B3C4.pkg");
    // The name a release is published under. In this folder only names built from a lower-case
    // UUID count, so a version in that place is refused.
    stagedCopy("Quillmar-2.4.1.87.pkg");
    stagedCopy("Quillmar-" + uuid + ".pkg.tmp");
    fs::create_directories(folder / ("Quillmar-5f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg"));

    // Almost all of these paths exist, made above with one flaw each, so they aren't refused
    // merely for being absent. The exceptions are the empty answer, the relative name and the last
    // entry, which was never created.
    const std::string refused[] = {
        "",
        "Quillmar-" + uuid + ".pkg",                                              // relative
        (folder / ".." / name).string(),                                          // climbs out of the folder
        outside.string(),                                                         // outside
        (folder / "Quillmar-1f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // a link, even to a good copy
        (folder / "Quillmar-2f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // a link out
        (folder / "Quillmar-3f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // mode 0600
        (folder / "Quillmar-4f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // writable by others
        (folder / "Quillmar-0F8E2B1C-3D4A-4B5C-8D6E-7F8091A2B3C4.pkg").string(),  // not a staging name
        (folder / "Quillmar-2.4.1.87.pkg").string(),
        (folder / ("Quillmar-" + uuid + ".pkg.tmp")).string(),
        (folder / "Quillmar-5f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // a folder
        (folder / "Quillmar-6f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4.pkg").string(),  // missing
    };
    // A refusal is an empty optional and no exception, so a bad answer from the privileged step is
    // an ordinary result for the caller.
    for (const auto& answer : refused) EXPECT_EQ(sandbox.stager->acceptedStagedPackage(answer), std::nullopt) << answer;
}

}  // namespace
}  // namespace quillmar::testing
