/*
 * Checks three decisions of the update installer inside a sandbox: whether a recovery package's
 * release is high enough, how an accepted package is copied into the package folder, and when a
 * repair of a missing app gets a baseline. Each test first puts state on disk, such as a floor
 * file, an installed app or a receipt, then calls the real building blocks of the fixture's
 * assembly. Refusals come back as exceptions, and the tests compare their text or case. The repair
 * tests also need an open transaction, because the baseline is asked for by transaction ID.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "daemon/update/UpdateInstallerError.h"
#include "shared/Update/ProtectedReleaseFloor.h"
#include "tests/daemon/update/RecoveryTransactionFixture.h"

namespace quillmar::testing {
namespace {

using update::UpdateInstallerError;

class RecoveryStagingTest : public RecoveryTransactionFixture {
protected:
    // Version and build go into both the options and the file name, so packages of different
    // releases in one test don't overwrite each other: "1.4.2" and "58" give
    // Quillmar-1.4.2.58.pkg.
    std::filesystem::path package(const std::string& version, const std::string& build) {
        UpdateSandbox::PackageOptions options;
        options.version = version;
        options.build = build;
        return sandbox.makePackage("Quillmar-" + version + "." + build + ".pkg", options);
    }

    // The default mode 0600 is one the installer accepts; a test passes another mode to get the
    // file refused. The mode is set explicitly because the one a new file gets depends on the
    // umask.
    void writeFloor(const std::string& version, const std::string& build, mode_t mode = 0600) {
        const auto path = assembly->locations().protectedReleaseFloorURL;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its mode is changed.
        std::ofstream(path) << *shared::ProtectedReleaseFloor{"quillmar_protected_release_floor.v1", version, build,
                                                              "2026-01-01T00:00:00Z"}
                                    .propertyList();
        ::chmod(path.c_str(), mode);
    }

    // The refusal's text, or "accepted".
    std::string validate(const std::filesystem::path& pkg, const std::string& version, const std::string& build) {
        try {
            // The digest is taken from the package itself, so a wrong digest can't cause the
            // refusal; what remains under test is the release and the baseline. Exceptions of
            // other types are not caught and fail the test.
            assembly->recoveryPackages().validateRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg), version,
                                                                 build);
            return "accepted";
        } catch (const UpdateInstallerError& error) {
            return error.description();
        }
    }

    std::vector<std::string> stagedFiles() const {
        std::vector<std::string> names;
        // A folder that does not exist counts as empty. Without this check the directory iterator
        // would throw when staging was refused before the folder was made.
        if (!std::filesystem::exists(assembly->locations().recoveryPackageDirectory)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(assembly->locations().recoveryPackageDirectory))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Version is compared before build. Against the floor 1.4.2 (58), 1.4.3 (1) passes although 1 is
// below 58, while 1.4.2 (57) has the same version and a lower build and is refused. An equal
// release passes, so the floor's own release can be reinstalled.
TEST_F(RecoveryStagingTest, TheFloorIsTheBaselineAndItsOwnReleaseIsAccepted) {
    writeFloor("1.4.2", "58");
    EXPECT_EQ(validate(package("1.4.2", "58"), "1.4.2", "58"), "accepted");
    EXPECT_EQ(validate(package("1.4.3", "1"), "1.4.3", "1"), "accepted");
    const std::string refused = validate(package("1.4.2", "57"), "1.4.2", "57");
    EXPECT_TRUE(refused.ends_with("candidate=1.4.2 (57), protected=1.4.2 (58)")) << refused;
}

TEST_F(RecoveryStagingTest, WithoutAFloorTheInstalledAppIsTheBaselineAndWithoutEitherAnythingGoes) {
    EXPECT_EQ(validate(package("1.0", "1"), "1.0", "1"), "accepted");
    sandbox.installApp("1.4.2", "58");
    EXPECT_EQ(validate(package("1.4.2", "58"), "1.4.2", "58"), "accepted");
    const std::string refused = validate(package("1.4.1", "50"), "1.4.1", "50");
    EXPECT_TRUE(refused.ends_with("protected=1.4.2 (58)")) << refused;
}

TEST_F(RecoveryStagingTest, AnUntrustedFloorFileRefusesEveryPackage) {
    // Release 9.9 (9) is far above the floor 1.0 (1), so only the file's mode can cause the
    // refusal. A floor that exists but can't be trusted must not be treated like a missing one,
    // which would let the package through.
    writeFloor("1.0", "1", 0644);
    EXPECT_EQ(validate(package("9.9", "9"), "9.9", "9"),
              "update package metadata invalid: protected release floor is unreadable");
}

TEST_F(RecoveryStagingTest, StagingMakesAPrivateVerifiedCopy) {
    auto pkg = package("1.4.2", "58");
    auto staged = assembly->recoveryPackages().stageVerifiedRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg),
                                                                            "1.4.2", "58");
    // The trailing slash keeps a sibling folder whose name merely starts the same way from
    // matching.
    const std::string folder = assembly->locations().recoveryPackageDirectory.string() + "/";
    EXPECT_TRUE(staged.string().starts_with(folder)) << staged;
    EXPECT_EQ(staged.extension(), ".pkg");
    EXPECT_EQ(UpdateSandbox::sha256Of(staged), UpdateSandbox::sha256Of(pkg));
    struct stat info {};
    ASSERT_EQ(::stat(staged.c_str(), &info), 0);
    // Others may read the copy, but only its owner may change it; the same goes for the folder,
    // with 0755. Write permission for group or others would let the bytes change after the digest
    // was checked.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    ASSERT_EQ(::stat(assembly->locations().recoveryPackageDirectory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    for (const auto& name : stagedFiles()) EXPECT_FALSE(name.starts_with(".Quillmar-")) << name;

    // Each staging is a new file.
    auto again = assembly->recoveryPackages().stageVerifiedRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg),
                                                                           "1.4.2", "58");
    EXPECT_NE(again, staged);
}

// The daemon's data folder stays as private as it was: staging may only let others pass
// through it to the package folder, never list or change it, and never takes it over.
TEST_F(RecoveryStagingTest, StagingNeverWidensTheDataFolder) {
    auto pkg = package("1.4.2", "58");
    const auto dataFolder = assembly->locations().recoveryPackageDirectory.parent_path();
    std::filesystem::create_directories(dataFolder);
    // The expected result is the old mode with execute permission added for group and others, that
    // is before | 0011: 0700 becomes 0711 and 0750 becomes 0751. Modes that already have both bits
    // stay as they are.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0700, 0711}, {0750, 0751}, {0711, 0711}, {0755, 0755}};
    for (const auto& c : cases) {
        // Sets the mode anew in each round, because the staging of the round before may have
        // changed it.
        ASSERT_EQ(::chmod(dataFolder.c_str(), c.before), 0);
        assembly->recoveryPackages().stageVerifiedRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg), "1.4.2",
                                                                  "58");
        struct stat info {};
        ASSERT_EQ(::stat(dataFolder.c_str(), &info), 0);
        // The mask 07777 also covers the setuid, setgid and sticky bits, so a staging that added
        // one of them would fail here.
        EXPECT_EQ(info.st_mode & 07777, c.after) << std::oct << c.before;
    }
    // Giving a folder to another user needs root, so the ownership part is skipped for other
    // users.
    if (::geteuid() != 0) return;
    // Another owner stays the owner (here a stand-in user; the privileged user is ourselves).
    ASSERT_EQ(::chown(dataFolder.c_str(), 4321, 4321), 0);
    assembly->recoveryPackages().stageVerifiedRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg), "1.4.2",
                                                              "58");
    struct stat info {};
    ASSERT_EQ(::stat(dataFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    ::chown(dataFolder.c_str(), ::geteuid(), ::getegid());
}

TEST_F(RecoveryStagingTest, RefusedStagingsLeaveNoFileBehind) {
    auto pkg = package("1.4.2", "58");
    // This installer differs from the fixture's only in the effective user ID it sees, 12345. The
    // package and its digest are good, so the refusal comes from the missing privilege.
    auto unprivileged = sandbox.installer([](update::UpdateEnvironment& e) { e.effectiveUID = [] { return 12345u; }; });
    try {
        unprivileged->stageVerifiedRecoveryPackage(pkg.string(), UpdateSandbox::sha256Of(pkg), "1.4.2", "58");
        FAIL() << "staged without privilege";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error.errorCase(), UpdateInstallerError::Case::invalidPackagePath);
    }
    // The digest has the right length of 64 hex digits but is not the package's, so this staging
    // has enough privilege and fails on the content.
    EXPECT_THROW(
        assembly->recoveryPackages().stageVerifiedRecoveryPackage(pkg.string(), std::string(64, '0'), "1.4.2", "58"),
        UpdateInstallerError);
    // One check covers both refusals. It holds whether the package folder was never made or was
    // made and left empty.
    EXPECT_TRUE(stagedFiles().empty());
}

// Walks through the conditions one at a time: a manual transaction with the app present, an app
// transaction with the app gone, and a manual transaction with the app gone but nothing signed
// left to build on. Each must be refused.
TEST_F(RecoveryStagingTest, MissingAppRepairNeedsAManualTransactionWithoutTheApp) {
    auto snapshot = openTransaction("manual");
    sandbox.installApp("1.4.2", "58");
    try {
        assembly->backup().trustedMissingAppRepairBaseline(snapshot.transactionID);
        FAIL() << "the app exists";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error.text(), "missing-app repair requires coherent signed remaining components and receipt");
    }
    std::filesystem::remove_all(assembly->locations().installedAppURL);
    // The transactions share one marker path, so each is finished before the next is opened.
    ASSERT_TRUE(assembly->installationGate().finish(snapshot.transactionID));
    auto app = openTransaction("app");
    EXPECT_THROW(assembly->backup().trustedMissingAppRepairBaseline(app.transactionID), UpdateInstallerError);
    // A manual one without signed remaining components fails the same way.
    ASSERT_TRUE(assembly->installationGate().finish(app.transactionID));
    auto manual = openTransaction("manual");
    EXPECT_THROW(assembly->backup().trustedMissingAppRepairBaseline(manual.transactionID), UpdateInstallerError);
}

TEST_F(RecoveryStagingTest, MissingAppRepairBaselineFollowsTheReceiptAndTheRemainingRelease) {
    // The digest of the installed daemon program is kept because an accepted baseline must report
    // it.
    const std::string digest = installRelease("1.4.2", "58");
    std::filesystem::remove_all(assembly->locations().installedAppURL);
    // The actor of the same release is a byte copy of the daemon program.
    const auto actor = assembly->locations().recoveryActorURL;
    std::filesystem::copy_file(assembly->locations().canonicalDaemonURL, actor,
                               std::filesystem::copy_options::overwrite_existing);
    sandbox.sign(actor, "quillmar-node");
    // installRelease writes only the recovery actor's job definition, so the daemon's own is added
    // here; the repair checks it too.
    const auto servicePlist = assembly->locations().daemonLaunchDaemonPlistURL;
    std::ofstream(servicePlist) << "<plist/>";
    ::chmod(servicePlist.c_str(), 0644);
    auto snapshot = openTransactionFor("manual", "1.4.2", "58", std::string(64, 'b'));

    struct Case {
        const char* receipt;
        const char* outcome;
    };
    const Case cases[] = {
        {"1.4.2.58", "accepted"},
        // Past the receipt rule, but the candidate (build 58) may not go below the receipt.
        {"1.4.2.59", "repair candidate is older than receipt or trusted recovery actor"},
        {"1.4.2.57", "receipt is older than or incompatible with signed repair baseline"},
        {"1.4.2.5x", "receipt is older than or incompatible with signed repair baseline"},
        {"1.4.3.58", "missing-app repair requires coherent signed remaining components and receipt"},
    };
    for (const auto& c : cases) {
        platform::PackageReceipt receipt{"com.quillmar.installer", c.receipt, "/", 1'780'000'000};
        // Saves over the receipt of the previous row. The transaction stays open throughout, so
        // the receipt is the only thing that changes between rows.
        ASSERT_TRUE(receipt.save(platform::HostRoot(sandbox.root())));
        std::string outcome = "accepted";
        try {
            auto baseline = assembly->backup().trustedMissingAppRepairBaseline(snapshot.transactionID);
            // The last field is the protocol number, 2, which the daemon program installed by the
            // fixture gives in its identity.
            EXPECT_EQ(baseline, (update::PriorRelease{"1.4.2", "58", digest, 2}));
        } catch (const UpdateInstallerError& error) {
            outcome = error.text();
        }
        EXPECT_EQ(outcome, c.outcome) << c.receipt;
    }

    // A group-writable service definition is not trusted for a repair.
    ::chmod(servicePlist.c_str(), 0664);
    // Puts back the receipt that was accepted in the first row, so the service definition's mode
    // is the only reason left for a refusal.
    platform::PackageReceipt receipt{"com.quillmar.installer", "1.4.2.58", "/", 1'780'000'000};
    ASSERT_TRUE(receipt.save(platform::HostRoot(sandbox.root())));
    try {
        assembly->backup().trustedMissingAppRepairBaseline(snapshot.transactionID);
        FAIL() << "accepted an untrusted service definition";
    } catch (const UpdateInstallerError& error) {
        EXPECT_EQ(error.text(), "missing-app repair service definition is untrusted");
    }
}

}  // namespace
}  // namespace quillmar::testing
