/*
 * Checks how the installer finds out which release a daemon program or an app bundle belongs to,
 * and that it refuses to answer when owner, mode, signature or path are wrong. A daemon program is
 * asked by running it, so its trust has to be settled before it starts; an app is read from its
 * bundle. The remaining-release check joins both answers and needs them to agree. The last test
 * covers flushing files and folders to disk, which uses only a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "daemon/update/UpdateFileError.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/tools/package/PackageReceipt.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

using update::AppVersion;
using update::DaemonReleaseIdentity;
using update::PriorRelease;
using update::UpdateFiles;
using update::UpdateReleaseIdentity;

class ReleaseIdentityTest : public ::testing::Test {
protected:
    std::filesystem::path daemon() const { return sandbox.path("/usr/local/quillmar/quillmar-node"); }
    // Looks for a file named after the program with .ran added, which the tests take as the sign
    // that the program was started.
    bool ran(const std::filesystem::path& program) const { return std::filesystem::exists(program.string() + ".ran"); }

    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly = sandbox.assembly();
};

TEST(ReleaseIdentityAnswer, IsReadStrictly) {
    using Identity = DaemonReleaseIdentity;
    struct Row {
        const char* output;
        std::optional<Identity> expected;
    };
    // The second row shows what is tolerated: a line of noise before the answer, a tab as
    // separator, a plus sign and unknown words. The others show the limits: the protocol must be a
    // positive number that fits its type, a version needs at least two parts, so 1 fails and 1.4
    // passes, a part may not be empty as in "5.", and a key may not be missing or repeated.
    const Row rows[] = {
        {"protocol=3 version=1.4.2 build=57", Identity{3, "1.4.2", "57"}},
        {"noise\nprotocol=+3\tversion=1.4 build=20260810.6 extra=x =y z=", Identity{3, "1.4", "20260810.6"}},
        {"protocol=0 version=1.4 build=5", std::nullopt},
        {"protocol=-1 version=1.4 build=5", std::nullopt},
        {"protocol=three version=1.4 build=5", std::nullopt},
        {"protocol=99999999999999999999 version=1.4 build=5", std::nullopt},
        {"protocol=1 version=1 build=5", std::nullopt},
        {"protocol=1 version=1.4 build=5.", std::nullopt},
        {"protocol=1 version=1.4", std::nullopt},
        {"protocol=1 version=1.4 build=5 build=6", std::nullopt},
        {"protocol=1 version=1.4=2 build=5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UpdateReleaseIdentity::parseReleaseIdentity(row.output), row.expected) << row.output;
}

// One call must start the program exactly once, with a single argument and a limit of 10 seconds.
// The line break at the end of the answer does no harm.
TEST_F(ReleaseIdentityTest, TrustedProgramIsAsked) {
    sandbox.makeDaemonProgram(daemon(), "protocol=2 version=1.4.2 build=57\n");
    auto identity = assembly->identity().trustedDaemonReleaseIdentity(daemon());
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (DaemonReleaseIdentity{2, "1.4.2", "57"}));
    auto requests = sandbox.runner->requestsFor("/usr/local/quillmar/quillmar-node");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"--update-recovery-identity"});
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(10));

    const auto failing = sandbox.path("/usr/local/quillmar/failing");
    // Prints a valid identity too but ends with status 1. The answer of a program that failed is
    // not used.
    sandbox.makeDaemonProgram(failing, "protocol=2 version=1.4.2 build=57", "quillmar-node", 1);
    EXPECT_FALSE(assembly->identity().trustedDaemonReleaseIdentity(failing));
}

TEST_F(ReleaseIdentityTest, UntrustedProgramIsNeverStarted) {
    struct Row {
        const char* name;
        std::function<std::filesystem::path()> prepare;
    };
    int index = 0;
    // Each call makes a program at a new path, so a signature, mode or trace of a run from one row
    // can't affect the next.
    auto fresh = [&](const std::string& signedAs) {
        auto program = sandbox.path("/usr/local/quillmar/candidate-" + std::to_string(++index));
        sandbox.makeDaemonProgram(program, "protocol=2 version=1.4.2 build=57", signedAs);
        return program;
    };
    const Row rows[] = {
        {"group-writable",
         [&] {
             auto p = fresh("quillmar-node");
             ::chmod(p.c_str(), 0775);
             return p;
         }},
        {"another identifier", [&] { return fresh("com.fernhollow.Quillmar"); }},
        {"another team",
         [&] {
             // Made unsigned first, then signed with the right identifier under another team, so
             // the team is the only thing wrong.
             auto p = fresh("");
             sandbox.sign(p, "quillmar-node", "ZZZZZZZZZZ");
             return p;
         }},
        {"reached through a link",
         [&] {
             // The program itself would be trusted. Only the path handed to the check is a link,
             // which could be pointed elsewhere after the check.
             auto p = fresh("quillmar-node");
             auto link = sandbox.path("/usr/local/quillmar/link-" + std::to_string(index));
             std::filesystem::create_symlink(p, link);
             return link;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto program = row.prepare();
        EXPECT_FALSE(assembly->identity().trustedDaemonReleaseIdentity(program));
        // An empty result alone would not be enough, since the program could have been run and its
        // answer dropped afterwards.
        EXPECT_FALSE(ran(program));
    }
    // Here the program has nothing wrong with it; the assembly expects another owner than the user
    // who created the file.
    auto otherOwner = sandbox.assembly({}, [](auto& environment) { environment.privilegedUID += 1; });
    auto program = fresh("quillmar-node");
    EXPECT_FALSE(otherOwner->identity().trustedDaemonReleaseIdentity(program));
    EXPECT_FALSE(ran(program));
}

TEST_F(ReleaseIdentityTest, TrustedAppVersion) {
    const auto app = sandbox.path("/Applications/Quillmar-Recovery.app");
    sandbox.makeApp(app, "com.fernhollow.QuillmarRecovery", "1.4.2", "57", "com.fernhollow.QuillmarRecovery");
    EXPECT_EQ(assembly->identity().trustedAppVersion(app, "com.fernhollow.QuillmarRecovery"),
              (AppVersion{"1.4.2", "57"}));

    // Turns only installer refusals into text. A missing app raises a file error instead, which
    // would pass through this helper and is therefore checked separately at the end.
    auto refusal = [&](const std::string& identifier) -> std::string {
        try {
            assembly->identity().trustedAppVersion(app, identifier);
        } catch (const update::UpdateInstallerError& error) {
            return error.text();
        }
        return "accepted";
    };
    EXPECT_EQ(refusal("com.fernhollow.Quillmar"), "installed app bundle identifier invalid");

    // Two steps tell two refusals apart. With only Info.plist signed by another team, the bundle's
    // files disagree and the signature is invalid. Once the program is signed by that team too,
    // the bundle agrees with itself but has the wrong identity.
    sandbox.sign(app / "Contents/Info.plist", "com.fernhollow.QuillmarRecovery", "ZZZZZZZZZZ");
    EXPECT_EQ(refusal("com.fernhollow.QuillmarRecovery"), "installed app signature invalid")
        << "files of one bundle signed as different identities";
    sandbox.sign(app / "Contents/MacOS/Quillmar", "com.fernhollow.QuillmarRecovery", "ZZZZZZZZZZ");
    EXPECT_EQ(refusal("com.fernhollow.QuillmarRecovery"), "installed app identity invalid");

    // Rebuilds the bundle with good signatures, so the next refusals come only from what is added
    // to it.
    sandbox.makeApp(app, "com.fernhollow.QuillmarRecovery", "1.4.2", "57", "com.fernhollow.QuillmarRecovery");
    std::ofstream(app / "Contents/Resources.txt") << "unsealed";
    EXPECT_EQ(refusal("com.fernhollow.QuillmarRecovery"), "installed app signature invalid");
    // Removed before the link is added, so the second refusal is caused by the link alone.
    std::filesystem::remove(app / "Contents/Resources.txt");
    std::filesystem::create_symlink("/etc/hostname", app / "Contents/link");
    EXPECT_EQ(refusal("com.fernhollow.QuillmarRecovery"), "installed app signature invalid");

    EXPECT_THROW(assembly->identity().trustedAppVersion(sandbox.path("/Applications/Absent.app"), "x"),
                 update::UpdateFileError);
}

TEST_F(ReleaseIdentityTest, RemainingRelease) {
    const auto recovery = sandbox.path("/Applications/Quillmar-Recovery.app");
    sandbox.makeApp(recovery, "com.fernhollow.QuillmarRecovery", "1.4.2", "57", "com.fernhollow.QuillmarRecovery");
    sandbox.makeDaemonProgram(daemon(), "protocol=2 version=1.4.2 build=57");

    auto release = assembly->identity().trustedRemainingRelease(recovery, daemon());
    ASSERT_TRUE(release);
    // Version and build are shared by both parts; the digest and the protocol number 2 come from
    // the daemon program.
    EXPECT_EQ(*release, (PriorRelease{"1.4.2", "57", UpdateSandbox::sha256Of(daemon()), 2}));

    sandbox.makeDaemonProgram(daemon(), "protocol=2 version=1.4.2 build=58");
    EXPECT_FALSE(assembly->identity().trustedRemainingRelease(recovery, daemon())) << "builds differ";
    sandbox.makeDaemonProgram(daemon(), "protocol=2 version=1.4.2 build=57");
    ::chmod(recovery.c_str(), 0775);
    EXPECT_FALSE(assembly->identity().trustedRemainingRelease(recovery, daemon())) << "group-writable recovery app";
    ::chmod(recovery.c_str(), 0755);
    // Repeats the good case after the mode is restored, which shows that the group-write bit alone
    // caused the refusal before it.
    EXPECT_TRUE(assembly->identity().trustedRemainingRelease(recovery, daemon()));
    // A missing app gives no value here, while trustedAppVersion throws for one.
    EXPECT_FALSE(assembly->identity().trustedRemainingRelease(sandbox.path("/Applications/Absent.app"), daemon()));
}

TEST_F(ReleaseIdentityTest, ReceiptVersion) {
    EXPECT_FALSE(assembly->identity().receiptVersion());
    platform::PackageReceipt receipt{"com.quillmar.installer", "1.4.2.57", "/", 1'780'000'000};
    ASSERT_TRUE(receipt.save(platform::HostRoot(sandbox.root())));
    // The stored text comes back whole, with version and build not split apart.
    EXPECT_EQ(assembly->identity().receiptVersion(), "1.4.2.57");
}

TEST(DurableSync, FlushesTreesAndRefusesWhatItCannot) {
    TempDir temp;
    temp.write("tree/a/b/file", "x");
    temp.write("tree/top", "y");
    // The link's target does not exist, so flushing the tree has to get past links without
    // following them.
    std::filesystem::create_symlink("/nonexistent", temp.path() / "tree/a/dangling");
    EXPECT_NO_THROW(UpdateFiles::syncTree(temp.path() / "tree"));
    // A single file is accepted as a tree of its own.
    EXPECT_NO_THROW(UpdateFiles::syncTree(temp.path() / "tree/top"));

    try {
        UpdateFiles::syncTree(temp.path() / "absent");
        FAIL();
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.code(), update::UpdateFileError::noSuchFile);
    }
    try {
        // Asked to flush the link directly, the call can't skip it as the tree walk does, and
        // reports a system error.
        UpdateFiles::syncFile(temp.path() / "tree/a/dangling");
        FAIL();
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.domain(), update::UpdateFileError::Domain::posix);
    }
    // Opening a pipe for reading normally blocks until something writes to it. The tree was
    // flushed without trouble above, so the pipe is what brings the refusal, and the error says
    // the file type is unsupported.
    ASSERT_EQ(::mkfifo((temp.path() / "tree/a/pipe").c_str(), 0600), 0);
    try {
        UpdateFiles::syncTree(temp.path() / "tree");
        FAIL();
    } catch (const update::UpdateFileError& error) {
        EXPECT_EQ(error.code(), update::UpdateFileError::featureUnsupported);
    }
    EXPECT_THROW(UpdateFiles::syncDirectory(temp.path() / "tree/top"), update::UpdateFileError);
}

}  // namespace
}  // namespace quillmar::testing
