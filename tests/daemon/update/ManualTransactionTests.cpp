/*
 * Drives a manual installation through its stages in a sandbox with fake transaction operations:
 * beginning opens a marker and prepares a backup, starting rewrites the recorded state, and
 * completing either verifies the release or rolls it back. The tests look at three shared things:
 * the marker read through the installation gate, the recorded state, and the fake operations that
 * log backups, rollbacks and restores. Tests of the later steps open a transaction first, force a
 * state with record, then call a step and check its integer result together with what it left
 * behind. The last two tests cover a backup described by a seal file instead of a marker.
 */
#include <cstdio>
#include <fstream>

#include "platform/plist/PropertyList.h"
#include "tests/daemon/update/RecoveryTransactionFixture.h"

namespace quillmar::testing {
namespace {

class ManualTransactionTest : public RecoveryTransactionFixture {
protected:
    // Has the form of a SHA-256 digest in lower-case hex but belongs to no daemon on disk, so
    // begin() shows that a transaction can open before anything is installed.
    const std::string digest = std::string(64, 'c');

    // The defaults pass the release format checks. An empty result means the transaction was
    // refused or its backup failed; a stream in errors receives the reason.
    std::optional<shared::Uuid> begin(const std::string& version = "1.4", const std::string& build = "12",
                                      std::FILE* errors = nullptr) {
        return assembly->manualTransaction().beginManualInstallationTransaction(version, build, digest, errors);
    }

    // A manual transaction of a release installed in place, its relaunch acknowledged: ready to
    // be completed.
    std::optional<shared::Uuid> acknowledgedInstalledRelease() {
        // The transaction has to expect the daemon that is really on disk, so it takes the digest
        // returned by the install and not the made-up member above, with which completion could
        // not verify.
        const std::string daemonDigest = installRelease("0.0.1", "20260923.1");
        auto id = assembly->manualTransaction().beginManualInstallationTransaction("0.0.1", "20260923.1", daemonDigest,
                                                                                   nullptr);
        // A marker exists only if begin succeeded, hence the guard before the dereference. An
        // empty id goes back to the caller, which asserts on it.
        if (id) record(State::appRelaunchAcknowledged, *assembly->installationGate().readMarker());
        return id;
    }

    void writeLegacySeal(const nlohmann::json& seal) {
        // The stream below does not create parent folders. It does truncate, so a test can write
        // one seal after another.
        std::filesystem::create_directories(assembly->locations().updateBackupDirectory);
        std::ofstream(assembly->locations().backupSealURL) << *platform::PropertyList::xml(seal);
    }
};

TEST_F(ManualTransactionTest, BeginOpensAManualTransactionAndBacksUp) {
    auto id = begin();
    ASSERT_TRUE(id);
    auto marker = assembly->installationGate().readMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->transactionID, *id);
    EXPECT_EQ(marker->source, "manual");
    // A manual installation records this fixed text where a path would otherwise stand.
    EXPECT_EQ(marker->stagedPackagePath, "manual-package");
    EXPECT_EQ(marker->expectedDaemonSHA256, digest);
    ASSERT_EQ(operations->preparedBackups.size(), 1u);
    EXPECT_EQ(operations->preparedBackups[0].second, FakeTransactionOperations::MissingAppRepair::allowed)
        << "a missing app may be repaired";
    EXPECT_EQ(recordedState(), State::installing);
    // The fence goes up with the transaction and stays up until it closes.
    EXPECT_TRUE(assembly->fence().mutationFenceIsActive());
}

TEST_F(ManualTransactionTest, BeginRefusesMalformedReleases) {
    struct Case {
        std::string version, build, digest;
    };
    // Each row breaks one rule and keeps the other two fields valid: a version with a single
    // component, a build with a letter, an upper-case digest, a digest of 63 characters, a version
    // with an empty component.
    const Case cases[] = {
        {"1", "12", std::string(64, 'c')},   {"1.4", "12a", std::string(64, 'c')}, {"1.4", "12", std::string(64, 'C')},
        {"1.4", "12", std::string(63, 'c')}, {"1..4", "12", std::string(64, 'c')},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(
            assembly->manualTransaction().beginManualInstallationTransaction(c.version, c.build, c.digest, nullptr))
            << c.version << " " << c.build << " " << c.digest;
        // Checked inside the loop because a marker left by one row would make the next begin fail
        // for being second, which would hide a missing format check.
        EXPECT_FALSE(markerExists());
    }
}

TEST_F(ManualTransactionTest, BeginWhileAnotherTransactionIsOpenChangesNothing) {
    auto other = openTransaction("app");
    record(State::installing, other);
    EXPECT_FALSE(begin());
    EXPECT_EQ(assembly->installationGate().readMarker()->transactionID, other.transactionID);
    EXPECT_EQ(assembly->installationStatus().read()->transactionID, other.transactionID);
    // The refusal has to come before the backup step, so the fake must not have been asked for
    // one.
    EXPECT_TRUE(operations->preparedBackups.empty());
}

TEST_F(ManualTransactionTest, AFailedBackupClosesTheTransactionAndSaysWhy) {
    operations->backupFailure = "installed release is not a coherent signed rollback baseline";
    // Something already in the backup folder shows that the cleanup removes the folder with its
    // contents, not just an empty one.
    std::filesystem::create_directories(assembly->locations().updateBackupDirectory / "partial");
    std::FILE* errors = std::tmpfile();
    EXPECT_FALSE(begin("1.4", "12", errors));
    // Going from writing to reading on one stream needs a repositioning call, and the message
    // starts at the beginning.
    std::rewind(errors);
    // Zero-filled, so that if nothing was written the comparison sees an empty string and fails
    // cleanly.
    char line[512] = {};
    std::fgets(line, sizeof line, errors);
    std::fclose(errors);
    EXPECT_STREQ(line,
                 "Quillmar manual update transaction preparation failed: installed release is not a coherent "
                 "signed rollback baseline\n");
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(std::filesystem::exists(assembly->locations().updateBackupDirectory));
    // The closed transaction's record says how it ended: the app does not wait on it.
    EXPECT_EQ(recordedState(), State::launchFailed);
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

TEST_F(ManualTransactionTest, InstallingAndCompletingCheckTheirTransaction) {
    auto id = begin();
    ASSERT_TRUE(id);
    const std::string text = id->string();
    // Begin already left the state at installing, so a different one is put down first; otherwise
    // the rewrite below could not be seen.
    record(State::postinstallVerified, *assembly->installationGate().readMarker());
    EXPECT_EQ(assembly->manualTransaction().markManualInstallationStarted(text), 0);
    EXPECT_EQ(recordedState(), State::installing) << "rewritten from any state";
    EXPECT_EQ(assembly->manualTransaction().markManualInstallationStarted("nonsense"), 2);

    record(State::postinstallVerified, *assembly->installationGate().readMarker());
    EXPECT_EQ(assembly->manualTransaction().completeManualInstallation(text), 2) << "the app has not acknowledged yet";
    record(State::appRelaunchAcknowledged, *assembly->installationGate().readMarker());
    EXPECT_EQ(assembly->manualTransaction().completeManualInstallation(text), 2)
        << "nothing installed, so the release does not verify";
    // A completion answered with 2 leaves marker, state and backup as they were, so the
    // transaction is still open.
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(recordedState(), State::appRelaunchAcknowledged);
    EXPECT_TRUE(operations->backupTransaction);
}

TEST_F(ManualTransactionTest, AVerifiedCompletionRaisesTheFloorAndClosesTheTransaction) {
    const auto id = acknowledgedInstalledRelease();
    ASSERT_TRUE(id);

    EXPECT_EQ(assembly->manualTransaction().completeManualInstallation(id->string()), 0);
    EXPECT_EQ(recordedState(), State::completed);
    EXPECT_FALSE(markerExists());
    // The backup is given up once the release is verified; until then it is what a rollback would
    // need.
    EXPECT_FALSE(operations->backupTransaction);
    auto floor = assembly->releaseFloor().loadProtectedReleaseFloor();
    ASSERT_TRUE(floor);
    // The new floor is the release just completed, build 20260923.1.
    EXPECT_EQ(floor->bundleVersion, "20260923.1");
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

TEST_F(ManualTransactionTest, ACompletionBelowTheFloorIsRolledBack) {
    const auto id = acknowledgedInstalledRelease();
    ASSERT_TRUE(id);
    // The installed 0.0.1 (20260923.1) lies below 0.0.2 (1): the version decides, although the
    // installed build number is far larger.
    shared::ProtectedReleaseFloor higher{"quillmar_protected_release_floor.v1", "0.0.2", "1", "2026-01-01T00:00:00Z"};
    assembly->releaseFloor().persistProtectedReleaseFloor(higher);

    EXPECT_EQ(assembly->manualTransaction().completeManualInstallation(id->string()), 1);
    ASSERT_EQ(operations->rollbacks.size(), 1u);
    // The answer tells the two outcomes apart: 1 when the release was refused and rolled back, 2
    // when the rollback itself fails.
    operations->rollbackSucceeds = false;
    EXPECT_EQ(assembly->manualTransaction().completeManualInstallation(id->string()), 2);
}

TEST_F(ManualTransactionTest, InstallingRefusesAnAppTransaction) {
    auto snapshot = openTransaction("app");
    // The backup matches the transaction, so a missing backup cannot be the reason for the
    // refusal; the source "app" is.
    operations->backupTransaction = snapshot.transactionID;
    EXPECT_EQ(assembly->manualTransaction().markManualInstallationStarted(snapshot.transactionID.string()), 2);
}

TEST_F(ManualTransactionTest, LegacySealIsReadOnlyWhenWholeAndBackedUp) {
    const nlohmann::json components = {
        {"app", true}, {"recovery_app", true}, {"daemon", true}, {"launchd_plist", true}, {"sudoers", false}};
    const auto backup = assembly->locations().updateBackupDirectory;
    // One copy for each of the four components marked true. The seal says false for sudoers, so no
    // copy of it is needed. Plain files are enough, even under the names of app bundles.
    for (const char* name :
         {"Quillmar.app", "Quillmar-Recovery.app", "usr-local-quillmar", "com.quillmar.node.plist"}) {
        std::filesystem::create_directories(backup);
        std::ofstream(backup / name) << "copy";
    }
    writeLegacySeal({{"schema_version", "quillmar_update_backup.v1"}, {"components", components}});
    auto state = assembly->manualTransaction().legacyManualComponentState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->at("daemon"));
    EXPECT_FALSE(state->at("sudoers"));

    // The component keys must be exactly the five above: one key fewer is refused, and so is one
    // more.
    auto missingKey = components;
    missingKey.erase("sudoers");
    auto extraKey = components;
    extraKey["extra"] = true;
    for (const auto& bad :
         {nlohmann::json{{"schema_version", "quillmar_update_backup.v1"}, {"components", missingKey}},
          nlohmann::json{{"schema_version", "quillmar_update_backup.v1"}, {"components", extraKey}},
          nlohmann::json{{"schema_version", "quillmar_update_backup.v2"}, {"components", components}}}) {
        writeLegacySeal(bad);
        EXPECT_FALSE(assembly->manualTransaction().legacyManualComponentState()) << bad.dump();
    }
    // The valid seal is put back first, so that the removed file is the only thing wrong.
    writeLegacySeal({{"schema_version", "quillmar_update_backup.v1"}, {"components", components}});
    std::filesystem::remove(backup / "usr-local-quillmar");
    EXPECT_FALSE(assembly->manualTransaction().legacyManualComponentState()) << "the daemon copy is missing";
}

TEST_F(ManualTransactionTest, LegacyRollbackRestoresOnlyWithoutAMarker) {
    // With every component false, the backup folder needs to hold nothing but the seal.
    const nlohmann::json components = {
        {"app", false}, {"recovery_app", false}, {"daemon", false}, {"launchd_plist", false}, {"sudoers", false}};
    writeLegacySeal({{"schema_version", "quillmar_update_backup.v1"}, {"components", components}});
    auto snapshot = openTransaction("app");
    // While a marker is open the same seal is refused with 2 and nothing is restored.
    EXPECT_EQ(assembly->manualTransaction().runManualRollbackTransaction(), 2);
    EXPECT_TRUE(operations->restoredStates.empty());

    // Closing the transaction is the only change between the two rollback calls, and it turns the
    // answer from 2 to 0.
    ASSERT_TRUE(assembly->installationGate().finish(snapshot.transactionID));
    EXPECT_EQ(assembly->manualTransaction().runManualRollbackTransaction(), 0);
    ASSERT_EQ(operations->restoredStates.size(), 1u);
    // A successful restore uses up the backup folder, so the same backup is not there for a second
    // run.
    EXPECT_FALSE(std::filesystem::exists(assembly->locations().updateBackupDirectory));
}

}  // namespace
}  // namespace quillmar::testing
