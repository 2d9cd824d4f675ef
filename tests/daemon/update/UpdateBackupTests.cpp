/*
 * Checks how the backup made before an update is hashed, sealed, read back and restored. The
 * digest tests work on small trees in a temporary folder. The backup tests install a release in
 * the fixture's sandbox, prepare a backup under a transaction id, then disturb either the
 * installed files or the backup and see what the readers and the restore make of it. Preparing has
 * to come first, because the readers depend on the seal it leaves, and the backup lives at one
 * fixed path that successive preparations share.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateInstallerError.h"
#include "platform/security/Sha256.h"
#include "tests/daemon/update/UpdateTransactionFixture.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using update::UpdateBackup;
using update::UpdateBackupInventory;

// Pins the exact bytes that are hashed: per entry its relative path, mode, owner, group and kind,
// each ended by a NUL, then a file's content with no terminator. Modes are written in decimal, so
// 0755 appears as 493 (7*64 + 5*8 + 5) and 0644 as 420.
TEST(ComponentDigestTest, HashesTheCanonicalStreamOfATree) {
    TempDir temp;
    const auto folder = temp / "x";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a") << "hi";
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0) << "the digest records owners; the test runs as root";
    // Group 80 differs from owner 0, so a stream with the two fields swapped would give another
    // hash. The modes are then set explicitly because the umask decides what new entries get.
    ASSERT_EQ(::chown((folder / "a").c_str(), 0, 80), 0);
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "a").c_str(), 0644);
    // The length is passed because a string built from a bare pointer would stop at the first NUL
    // and hold just the dot. The fields are separate literals so that \0 cannot absorb the digits
    // after it: written together, \0 and 493 would be read as the octal escape \04 followed by 93.
    const std::string stream = std::string(
        ".\0"
        "493\0"
        "0\0"
        "0\0"
        "directory\0"
        "a\0"
        "420\0"
        "0\0"
        "80\0"
        "file\0"
        "hi",
        2 + 4 + 2 + 2 + 10 + 2 + 4 + 2 + 3 + 5 + 2);
    EXPECT_EQ(UpdateBackup::componentDigest(folder), platform::Sha256::hexOf(stream));
    // The top entry goes into the stream as a dot, so another spelling of the same path must not
    // alter the digest.
    EXPECT_EQ(UpdateBackup::componentDigest(temp.path() / "." / "x"), UpdateBackup::componentDigest(folder));
}

TEST(ComponentDigestTest, CoversModesOwnersLinksAndNamesButNotTimes) {
    TempDir temp;
    const auto folder = temp / "tree";
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "file") << "content";
    // The target is relative and lies beside the link.
    std::filesystem::create_symlink("file", folder / "sub" / "link");
    const std::string original = UpdateBackup::componentDigest(folder);

    // A single file's digest does not depend on where it lies.
    std::ofstream(temp / "copy") << "content";
    ::chmod((temp / "copy").c_str(), 0644);
    ::chmod((folder / "sub" / "file").c_str(), 0644);
    EXPECT_EQ(UpdateBackup::componentDigest(temp / "copy"), UpdateBackup::componentDigest(folder / "sub" / "file"));

    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    // Each case has to undo exactly what it applied, since all of them work on the same tree one
    // after the other.
    const std::vector<Change> changes{
        {"mode", [&] { ::chmod((folder / "sub" / "file").c_str(), 0600); },
         [&] { ::chmod((folder / "sub" / "file").c_str(), 0644); }},
        {"group", [&] { ::chown((folder / "sub" / "file").c_str(), 0, 80); },
         [&] { ::chown((folder / "sub" / "file").c_str(), 0, 0); }},
        {"link target",
         [&] {
             std::filesystem::remove(folder / "sub" / "link");
             // Nothing called other exists here, so the link dangles and the digest has to read
             // the target from the link itself instead of following it.
             std::filesystem::create_symlink("other", folder / "sub" / "link");
         },
         [&] {
             std::filesystem::remove(folder / "sub" / "link");
             std::filesystem::create_symlink("file", folder / "sub" / "link");
         }},
        {"name", [&] { std::filesystem::rename(folder / "sub" / "file", folder / "sub" / "renamed"); },
         [&] { std::filesystem::rename(folder / "sub" / "renamed", folder / "sub" / "file"); }},
    };
    ::chown((folder / "sub" / "file").c_str(), 0, 0);
    // Taken after the file was given group 0, the group that the second case puts back. A baseline
    // with whatever group the file was created with might not be reached again.
    const std::string baseline = UpdateBackup::componentDigest(folder);
    for (const auto& change : changes) {
        change.apply();
        EXPECT_NE(UpdateBackup::componentDigest(folder), baseline) << change.name;
        change.undo();
        // Returning to the baseline shows that the undo was complete, so the next case differs
        // from it by its own change alone.
        EXPECT_EQ(UpdateBackup::componentDigest(folder), baseline) << change.name;
    }
    // Five hours is far more than any file system's time resolution, so an equal digest cannot
    // come from a timestamp that failed to move.
    std::filesystem::last_write_time(folder / "sub" / "file",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(UpdateBackup::componentDigest(folder), baseline);
    // A missing path must throw; a digest returned for it could be taken for that of a real
    // component.
    EXPECT_THROW(UpdateBackup::componentDigest(temp / "missing"), std::exception);
}

class UpdateBackupTest : public UpdateTransactionTest {};

TEST_F(UpdateBackupTest, BackupIsSealedAndRestoredByteForByte) {
    installRelease("1.4.1", "56");
    // Serves twice: the sealed digests must equal it, and so must the installed files after the
    // restore.
    const auto before = installedDigests();
    const auto id = shared::Uuid::random();
    assembly->backup().prepareUpdateBackup(id, update::UpdateBackup::MissingAppRepair::refused);

    auto inventory = assembly->backup().loadBackupInventory(id);
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->schemaVersion, UpdateBackupInventory::kSchemaV2);
    ASSERT_TRUE(inventory->priorRelease);
    EXPECT_EQ(inventory->priorRelease->version, "1.4.1");
    EXPECT_EQ(inventory->priorRelease->bundleVersion, "56");
    EXPECT_EQ(inventory->priorRelease->recoveryProtocol, 1);
    // An absent component is recorded as false and not left out; at() would throw for a missing
    // key. The restore below receives this map, and the sudoers file added in between has to be
    // gone afterwards.
    EXPECT_EQ(inventory->components.at("sudoers"), false);
    EXPECT_EQ(inventory->digests, before);
    struct stat info {};
    ASSERT_EQ(::stat(sandbox.path(update::UpdateLocations::kUpdateBackupDirectory).c_str(), &info), 0);
    // The mask drops the file type bits that stat returns with the permissions: a directory's
    // 040700 becomes 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(assembly->locations().backupSealURL.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(assembly->backup().loadBackupInventory(shared::Uuid::random()))
        << "a backup belongs to its transaction";

    // What an installation would do: new app, one removed file, one new component.
    installRelease("1.4.2", "57");
    std::filesystem::remove(sandbox.path(update::UpdateLocations::kDaemonLaunchDaemonPlist));
    std::filesystem::create_directories(sandbox.path("/private/etc/sudoers.d"));
    std::ofstream(sandbox.path("/private/etc/sudoers.d/battery")) << "new\n";
    // Without a real difference here, a restore that did nothing would pass the comparison below.
    ASSERT_NE(installedDigests(), before);

    ASSERT_TRUE(assembly->rollback().restoreBackup(inventory->components));
    EXPECT_EQ(installedDigests(), before);
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("/private/etc/sudoers.d/battery")));
    EXPECT_TRUE(assembly->rollback().restoredComponentsMatch(*inventory));
    EXPECT_TRUE(assembly->rollback().restoredPriorReleaseIsTrusted(*inventory));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("/Applications")))
        EXPECT_EQ(entry.path().filename().string().find(".quillmar-"), std::string::npos) << entry.path();

    assembly->backup().removeBackupDurably();
    EXPECT_FALSE(std::filesystem::exists(sandbox.path(update::UpdateLocations::kUpdateBackupDirectory)));
    // With the backup gone the reader returns nothing instead of throwing.
    EXPECT_FALSE(assembly->backup().loadValidatedBackupInventory());
    assembly->backup().removeBackupDurably();  // nothing there: still succeeds
}

// Each case prepares the backup afresh under the same id, over what the previous case left
// altered, so no undo is needed.
TEST_F(UpdateBackupTest, AChangedOrStrayCopyMakesEveryReaderRefuseTheBackup) {
    installRelease("1.4.1", "56");
    const auto id = shared::Uuid::random();
    const auto backup = sandbox.path(update::UpdateLocations::kUpdateBackupDirectory);
    struct Tamper {
        const char* name;
        std::function<void()> apply;
    };
    // The first two cases alter the copies and leave the seal as written; the last two leave the
    // copies and rewrite the seal. A stray copy needs a check of its own, because the inventory
    // holds no digest for a component marked absent.
    const std::vector<Tamper> tampers{
        {"file deleted in the app copy", [&] { std::filesystem::remove(backup / "Quillmar.app/Contents/Info.plist"); }},
        {"copy of an absent component", [&] { std::ofstream(backup / "battery.sudoers") << "x"; }},
        {"seal without sudoers",
         [&] {
             // The seal is read, changed in one entry and written back as a valid property list.
             // Truncating an existing file keeps its mode and owner, so the refusal has to come
             // from the content.
             auto inventory = *assembly->backup().loadBackupInventory(id);
             inventory.components.erase("sudoers");
             std::ofstream(assembly->locations().backupSealURL, std::ios::trunc) << *inventory.propertyList();
         }},
        {"version-1 seal",
         [&] {
             auto inventory = *assembly->backup().loadBackupInventory(id);
             inventory.schemaVersion = UpdateBackupInventory::kSchemaV1;
             std::ofstream(assembly->locations().backupSealURL, std::ios::trunc) << *inventory.propertyList();
         }},
    };
    for (const auto& tamper : tampers) {
        assembly->backup().prepareUpdateBackup(id, update::UpdateBackup::MissingAppRepair::refused);
        // Shows that the backup was accepted before the change, which ties the refusal below to
        // that change.
        ASSERT_TRUE(assembly->backup().loadBackupInventory(id)) << tamper.name;
        tamper.apply();
        EXPECT_FALSE(assembly->backup().loadValidatedBackupInventory()) << tamper.name;
    }
}

// What the backup holds is restored as root: a folder someone else could have written to is
// trusted by no reader, whatever it contains.
TEST_F(UpdateBackupTest, ABackupFolderOthersCouldChangeIsTrustedByNoReader) {
    installRelease("1.4.1", "56");
    const auto id = shared::Uuid::random();
    const auto backup = sandbox.path(update::UpdateLocations::kUpdateBackupDirectory);
    // A sibling in the same parent, so the rename moves the folder with its mode and contents
    // intact. Behind the link lies an acceptable folder, and the link itself must be the reason
    // for refusal.
    const auto moved = backup.parent_path() / "elsewhere";
    struct Weakening {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const std::vector<Weakening> weakenings{
        {"group-writable", [&] { ::chmod(backup.c_str(), 0770); }, [&] { ::chmod(backup.c_str(), 0700); }},
        {"world-writable", [&] { ::chmod(backup.c_str(), 0703); }, [&] { ::chmod(backup.c_str(), 0700); }},
        {"another owner", [&] { ::chown(backup.c_str(), 4321, 4321); },
         [&] { ::chown(backup.c_str(), ::geteuid(), ::getegid()); }},
        {"a link to a folder",
         [&] {
             std::filesystem::rename(backup, moved);
             std::filesystem::create_directory_symlink(moved, backup);
         },
         [&] {
             std::filesystem::remove(backup);
             std::filesystem::rename(moved, backup);
         }},
    };
    assembly->backup().prepareUpdateBackup(id, update::UpdateBackup::MissingAppRepair::refused);
    // Read while the folder is still accepted: the readers return nothing later, yet the restore
    // needs a components map to be called at all.
    const auto inventory = assembly->backup().loadBackupInventory(id);
    ASSERT_TRUE(inventory);
    // The installed release now differs from the one in the backup, so a restore that went ahead
    // would show in the installed digests.
    installRelease("1.4.2", "57");
    const auto installed = installedDigests();
    for (const auto& weakening : weakenings) {
        // Giving a folder to another owner takes root. Without it the chown would fail, the folder
        // would stay acceptable and the case would fail wrongly.
        if (std::string(weakening.name) == "another owner" && ::geteuid() != 0) continue;
        weakening.apply();
        EXPECT_FALSE(assembly->backup().backupFolderIsTrusted()) << weakening.name;
        EXPECT_FALSE(assembly->backup().loadValidatedBackupInventory()) << weakening.name;
        EXPECT_FALSE(assembly->backup().loadBackupInventory(id)) << weakening.name;
        EXPECT_FALSE(assembly->backup().trustedPriorReleaseInBackup()) << weakening.name;
        EXPECT_FALSE(assembly->rollback().restoreBackup(inventory->components)) << weakening.name;
        EXPECT_EQ(installedDigests(), installed) << weakening.name << ": nothing was restored";
        weakening.undo();
        // Confirms the undo, and that being refused did not damage the backup, which all the cases
        // share.
        EXPECT_TRUE(assembly->backup().loadBackupInventory(id)) << weakening.name;
    }
}

TEST_F(UpdateBackupTest, PartlyInstalledReleaseIsRefusedAndLeavesTheOldBackup) {
    installRelease("1.4.1", "56");
    const auto first = shared::Uuid::random();
    assembly->backup().prepareUpdateBackup(first, update::UpdateBackup::MissingAppRepair::refused);
    // The app stays while one of its components goes, which makes the release partial rather than
    // absent.
    std::filesystem::remove(sandbox.path(update::UpdateLocations::kDaemonLaunchDaemonPlist));
    try {
        assembly->backup().prepareUpdateBackup(shared::Uuid::random(), update::UpdateBackup::MissingAppRepair::refused);
        FAIL() << "a partial release is no rollback baseline";
    } catch (const update::UpdateInstallerError& error) {
        EXPECT_EQ(error.description(),
                  "update package metadata invalid: installed release is not a coherent signed rollback baseline");
    }
    // The refusal must come before the old backup is replaced, as both would occupy the same
    // folder.
    EXPECT_TRUE(assembly->backup().loadBackupInventory(first));
}

TEST_F(UpdateBackupTest, NothingInstalledGivesABackupWithoutPriorRelease) {
    const auto id = shared::Uuid::random();
    assembly->backup().prepareUpdateBackup(id, update::UpdateBackup::MissingAppRepair::refused);
    auto inventory = assembly->backup().loadBackupInventory(id);
    ASSERT_TRUE(inventory);
    EXPECT_FALSE(inventory->priorRelease);
    // The expected value comes from the sandbox itself, so files the fixture lays out without a
    // release are counted correctly.
    for (const auto& component : UpdateBackup::backupComponents())
        EXPECT_EQ(inventory->components.at(component.key), std::filesystem::exists(sandbox.path(component.source)))
            << component.key;
    EXPECT_FALSE(inventory->components.at("app"));
    // The count is 0 or 1, so this holds when there are no digests or when the daemon's is the
    // sole one; any other key makes the size larger than the count.
    EXPECT_EQ(inventory->digests.size(), inventory->digests.count("daemon"));
}

}  // namespace
}  // namespace quillmar::testing
